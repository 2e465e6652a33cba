#!/usr/bin/env bash
# Runs a Windows program under wine in the prefix PREFIX, made fresh on first
# use: 32-bit, headless, no crash debugger (a crash would otherwise write a
# backtrace into the program's output), and only module load errors reported
# so that a missing DLL is named.  Usage: run_under_wine.sh PREFIX PROGRAM [ARG...]
set -euo pipefail
export WINEPREFIX=$1 WINEARCH=win32 WINEDEBUG=-all,err+module
shift
if [ ! -f "$WINEPREFIX/.pattlik-ready" ]; then
  # Only a prefix this script began may be started over; never someone's own.
  if [ -d "$WINEPREFIX" ] && [ -n "$(ls -A "$WINEPREFIX")" ] && [ ! -f "$WINEPREFIX/.pattlik-new" ]; then
    echo "run_under_wine.sh: $WINEPREFIX exists and was not made here" >&2
    exit 2
  fi
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  touch "$WINEPREFIX/.pattlik-new"
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ \
    /d '' /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.pattlik-ready"
fi
status=0
wine "$@" || status=$?
wineserver -w
exit "$status"
