#!/bin/sh
# The dynamic symbol table must define secdb and thrdb and no other function.
set -eu
defined=$(nm -D --defined-only "$1" | awk '$2 ~ /^[TtWiDdBbRr]$/ {sub(/@.*/, "", $3); print $3}' | sort | tr '\n' ' ')
if [ "$defined" != "secdb thrdb " ]; then
  echo "unexpected exports: $defined"
  exit 1
fi
