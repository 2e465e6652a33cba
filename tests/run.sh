#!/usr/bin/env bash
# Builds the library and runs every test twice: in an optimised build and
# under AddressSanitizer and UndefinedBehaviorSanitizer.  Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DPATTLIK_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPATTLIK_SANITIZE=ON -DPATTLIK_WERROR=ON \
  -DPATTLIK_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
