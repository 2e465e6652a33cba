#!/usr/bin/env bash
# Builds the library and runs every test twice: in an optimised build and
# under AddressSanitizer and UndefinedBehaviorSanitizer; then the thread stress
# test under ThreadSanitizer and, with clang, the fuzz target (stored inputs,
# then a bounded run).  Warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)
# The sanitizers cannot map their shadow memory under the highest address
# randomisation some kernels use; their runs go without it where that is allowed.
no_aslr=""
if setarch "$(uname -m)" -R true 2>/dev/null; then
  no_aslr="setarch $(uname -m) -R"
elif [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)" -gt 28 ]; then
  echo "address randomisation cannot be switched off here: sanitizer runs may fail to start" >&2
fi

cmake -S . -B build -DPATTLIK_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPATTLIK_SANITIZE=ON -DPATTLIK_WERROR=ON \
  -DPATTLIK_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  $no_aslr ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPATTLIK_TSAN=ON -DPATTLIK_WERROR=ON \
  -DPATTLIK_BUILD_TESTS=OFF -DPATTLIK_BUILD_BENCH=OFF -DPATTLIK_BUILD_EXAMPLES=OFF
cmake --build build-tsan -j "$jobs" --target thread_stress
TSAN_OPTIONS=halt_on_error=1 $no_aslr ctest --test-dir build-tsan --output-on-failure

if command -v clang++ >/dev/null; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DPATTLIK_FUZZ=ON -DPATTLIK_WERROR=ON \
    -DPATTLIK_BUILD_TESTS=OFF -DPATTLIK_BUILD_BENCH=OFF -DPATTLIK_BUILD_EXAMPLES=OFF
  cmake --build build-fuzz -j "$jobs" --target fuzz_scores fuzz_engine
  $no_aslr ctest --test-dir build-fuzz --output-on-failure
else
  echo "clang++ not found: the fuzz target is skipped"
fi
