#!/bin/sh
# Fuzzes for a given number of seconds from the seed corpus.  New inputs go
# to a scratch corpus, never into the repository; a failing input is written
# there as crash-* and ends the run with an error.
set -eu
# A fourth argument names the seed corpus when it is not the exports'.
binary=$1 seconds=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
seeds=${4:-}
mkdir -p "$work/corpus"
cd "$work"
if [ -n "$seeds" ]; then
  set -- corpus "$seeds"
else
  set -- corpus "$here/corpus" "$here/regressions"
fi
"$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 "$@"
