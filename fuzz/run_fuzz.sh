#!/bin/sh
# Fuzzes for a given number of seconds from the seed corpus.  New inputs go
# to a scratch corpus, never into the repository; a failing input is written
# there as crash-* and ends the run with an error.
set -eu
binary=$1 seconds=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$work/corpus"
cd "$work"
"$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  corpus "$here/corpus" "$here/regressions"
