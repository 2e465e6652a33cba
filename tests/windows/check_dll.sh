#!/bin/sh
# Cross-builds the library as a 32-bit Windows DLL and checks what a Windows
# host sees: exactly secdb (ordinal 1) and thrdb (ordinal 2), undecorated,
# stdcall (the callee removes 44 and 60 bytes of arguments), and an import
# library through which a C host compiled with the header binds to them.
set -eu
src=$1 work=$2
here=$src/tests/windows
rm -rf "$work" && mkdir -p "$work"
i686-w64-mingw32-g++ -O2 -c "$here/stub_lapack.cpp" -o "$work/stub.o"
i686-w64-mingw32-ar rcs "$work/libstub.a" "$work/stub.o"
cmake -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$here/mingw-i686.cmake" \
  -DPATTLIK_BUILD_TESTS=OFF -DPATTLIK_BUILD_BENCH=OFF -DPATTLIK_BUILD_EXAMPLES=OFF \
  -DPATTLIK_WERROR=ON -DLAPACK_LIBRARIES="$work/libstub.a" -DBLAS_LIBRARIES="$work/libstub.a" >/dev/null
cmake --build "$work/build" >/dev/null
dll=$work/build/pattlik.dll
exports=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $2 $3}' | tr '\n' ' ')
[ "$exports" = "0]secdb 1]thrdb " ] || { echo "unexpected export table: $exports"; exit 1; }
# The bracketed index of each name above is its ordinal minus this base.
ordinals=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/Export Address Table -- Ordinal Base/,/^$/p' | grep -c '+base\[')
base=$(i686-w64-mingw32-objdump -p "$dll" | sed -n 's/.*-- Ordinal Base \([0-9]*\).*/\1/p')
[ "$ordinals" = 2 ] && [ "$base" = 1 ] || { echo "unexpected ordinals: $ordinals slots from base $base"; exit 1; }
i686-w64-mingw32-objdump -d "$dll" | awk '/<_secdb@44>:/,/ret/' | grep -q 'ret    \$0x2c' || { echo "secdb does not remove 44 bytes"; exit 1; }
i686-w64-mingw32-objdump -d "$dll" | awk '/<_thrdb@60>:/,/ret/' | grep -q 'ret    \$0x3c' || { echo "thrdb does not remove 60 bytes"; exit 1; }
i686-w64-mingw32-gcc -std=c99 -I"$src/include" -o "$work/host.exe" "$src/tests/install/consumer/main.c" \
  -L"$work/build" -lpattlik
i686-w64-mingw32-objdump -p "$work/host.exe" | grep -A3 'DLL Name: pattlik.dll' | grep -q ' secdb$' ||
  { echo "the host does not import secdb by its undecorated name"; exit 1; }
