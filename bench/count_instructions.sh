#!/bin/sh
# Instructions per call of the library and of the plain evaluation, counted by
# callgrind (repeatable, unlike timings on a shared machine).
# usage: bench/count_instructions.sh BUILD_DIR FILTER     e.g. build 'small/secdb/'
set -eu
build=$1 filter=$2
out=$(mktemp)
valgrind --tool=callgrind --callgrind-out-file="$out" "$build/bench/bench_scores" \
  --benchmark_filter="$filter" --benchmark_min_time=0 >/dev/null 2>&1
callgrind_annotate --inclusive=yes "$out" |
  grep -E ':(secdb|thrdb) \[|score_draws<pattlik::PlainEvaluator>' | cut -c1-100
rm -f "$out"
