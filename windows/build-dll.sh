#!/usr/bin/env bash
# Builds the 32-bit Windows pattlik.dll with the MinGW-w64 cross compiler,
# linked with a static reference LAPACK and BLAS (built once by lapack.sh and
# cached).  Usage: bash windows/build-dll.sh [build-dir]   (default build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
lapack=$(bash "$root/windows/lapack.sh")
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DPATTLIK_BUILD_TESTS=OFF -DPATTLIK_BUILD_BENCH=OFF -DPATTLIK_BUILD_EXAMPLES=OFF \
  -DPATTLIK_WERROR=ON -DLAPACK_LIBRARIES="$lapack/lib/liblapack.a;$lapack/lib/libblas.a" \
  -DBLAS_LIBRARIES="$lapack/lib/libblas.a" >/dev/null
cmake --build "$build" -j "$(($(nproc) < 4 ? $(nproc) : 4))" >/dev/null
echo "$build/pattlik.dll"
