#!/usr/bin/env bash
# Builds the 32-bit Windows pattlik.dll with the MinGW-w64 cross compiler,
# linked with a static reference LAPACK and BLAS (built once by lapack.sh and
# cached), stripped, beside its import libraries libpattlik.dll.a (MinGW) and
# pattlik.lib (Microsoft's linker).
# Usage: bash windows/build-dll.sh [build-dir]   (default build-windows)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-windows}
lapack=$(bash "$root/windows/lapack.sh")
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DPATTLIK_BUILD_TESTS=OFF -DPATTLIK_BUILD_BENCH=OFF -DPATTLIK_BUILD_EXAMPLES=OFF \
  -DPATTLIK_WERROR=ON -DLAPACK_LIBRARIES="$lapack/lib/liblapack.a;$lapack/lib/libblas.a" \
  -DBLAS_LIBRARIES="$lapack/lib/libblas.a" >/dev/null
cmake --build "$build" -j "$(($(nproc) < 4 ? $(nproc) : 4))" >/dev/null
# pattlik.lib, for Microsoft's linker: the bindings of the MinGW import
# library (the header's stdcall names _secdb@44 and _thrdb@60 to the DLL's
# undecorated exports; undecorated names in the library would not match what
# a compiler emits for those prototypes), every member marked with @feat.00
# as safe for /SAFESEH, which 32-bit projects link with by default.
(cd "$build" && rm -f pattlik.lib &&
  i686-w64-mingw32-dlltool -k -d "$root/api/pattlik-mingw.def" -D pattlik.dll -l pattlik.lib &&
  i686-w64-mingw32-objcopy --add-symbol '@feat.00=1,local' pattlik.lib)
echo "$build/pattlik.dll"
