#!/usr/bin/env bash
# The 32-bit Windows DLL as Windows hosts see it.  Built by windows/build-dll.sh,
# it must be stripped, export exactly secdb (ordinal 1) and thrdb (ordinal 2),
# undecorated and stdcall (the callee removes 44 and 60 bytes), and import only
# system DLLs; pattlik.lib must hold both exports.  Then, under wine: hosts
# linked with libpattlik.dll.a and with pattlik.lib (by lld-link too, when
# clang and lld-link are installed); a host that loads the DLL and replays the
# worked examples, the random calls make_fixtures writes with the native
# library, and failing calls whose report bytes on standard output are
# compared exactly; and a host without a standard-output handle, its C stdout
# reopened on a file.
# Usage: check_dll.sh SOURCE-DIR WORK-DIR MAKE-FIXTURES
set -euo pipefail
src=$(cd "$1" && pwd) make_fixtures=$(realpath "$3")
here=$src/tests/windows
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$2" && mkdir -p "$2/run"
work=$(cd "$2" && pwd)
start=$SECONDS
dll=$(bash "$src/windows/build-dll.sh" "$work/build")
echo "DLL built in $((SECONDS - start)) s"

table=$(i686-w64-mingw32-objdump -p "$dll")
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" | awk '/^\t\[/ {print $2 $3}' | tr '\n' ' ')
[ "$exports" = "0]secdb 1]thrdb " ] || fail "unexpected export table: $exports"
# The bracketed index of each name above is its ordinal minus this base.
slots=$(sed -n '/Export Address Table -- Ordinal Base/,/^$/p' <<<"$table" | grep -c '+base\[')
base=$(sed -n 's/.*-- Ordinal Base \([0-9]*\).*/\1/p' <<<"$table")
[ "$slots" = 2 ] && [ "$base" = 1 ] || fail "unexpected ordinals: $slots slots from base $base"
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$table" | sort | tr '\n' ' ')
[ "$imports" = "KERNEL32.dll msvcrt.dll " ] || fail "unexpected imports: $imports"
# Stripped: no debug sections and no symbol table, so each export's code is
# found from the export table's addresses.
! i686-w64-mingw32-objdump -h "$dll" | grep -F ' .debug' >/dev/null || fail "the DLL carries debug sections"
i686-w64-mingw32-nm "$dll" 2>&1 | grep 'no symbols' >/dev/null || fail "the DLL carries a symbol table"
image_base=$((16#$(sed -n 's/^ImageBase[[:space:]]*//p' <<<"$table")))
mapfile -t rvas < <(sed -n '/Export Address Table -- Ordinal Base/,/^$/s/.*\] \([0-9a-f]*\) Export RVA.*/\1/p' <<<"$table")
first_ret() {
  local start=$((image_base + 16#$1))
  i686-w64-mingw32-objdump -d --start-address=$start --stop-address=$((start + 4096)) "$dll" |
    grep -m1 -P '\tret' | sed 's/.*\tret *//'
}
[ "$(first_ret "${rvas[0]}")" = '$0x2c' ] || fail "secdb does not remove 44 bytes"
[ "$(first_ret "${rvas[1]}")" = '$0x3c' ] || fail "thrdb does not remove 60 bytes"

# pattlik.lib, for Microsoft's linker: both exports under the names the
# header's stdcall prototypes give (bound to the undecorated exports, checked
# below by linking), every member marked safe for /SAFESEH.
lib=$work/build/pattlik.lib
[ -f "$lib" ] || fail "no pattlik.lib beside the DLL"
lib_symbols=$(i686-w64-mingw32-nm "$lib")
for symbol in '__imp__secdb@44' '_secdb@44' '__imp__thrdb@60' '_thrdb@60'; do
  grep -E "^[0-9a-f]+ [IT] $symbol\$" <<<"$lib_symbols" >/dev/null || fail "pattlik.lib lacks $symbol"
done
[ "$(grep -c ' a @feat.00$' <<<"$lib_symbols")" = "$(i686-w64-mingw32-ar t "$lib" | wc -l)" ] ||
  fail "a member of pattlik.lib is not marked safe for /SAFESEH"

cc=(i686-w64-mingw32-gcc -std=gnu99 -O2 -Wall -Wextra -Werror)
"${cc[@]}" -o "$work/run/host.exe" "$here/host.c" "$here/fixtures.c" "$here/probe_call.c"
"${cc[@]}" -I"$src/include" -o "$work/run/consumer.exe" "$src/tests/install/consumer/main.c" \
  -L"$work/build" -lpattlik
"${cc[@]}" -I"$src/include" -o "$work/run/no_handle_host.exe" "$here/no_handle_host.c" \
  -L"$work/build" -lpattlik
"${cc[@]}" -I"$src/include" -o "$work/run/consumer-lib.exe" "$src/tests/install/consumer/main.c" "$lib"
for exe in consumer consumer-lib; do
  i686-w64-mingw32-objdump -p "$work/run/$exe.exe" | grep -A3 'DLL Name: pattlik.dll' | grep ' secdb$' >/dev/null ||
    fail "the import library of $exe.exe does not bind secdb by its undecorated name"
done
# An MSVC-target host linked with pattlik.lib by lld-link, the MSVC-compatible
# linker, with /SAFESEH as 32-bit projects have it.
msvc_host=""
if command -v clang >/dev/null && command -v lld-link >/dev/null; then
  clang --target=i686-pc-windows-msvc -O2 -Wall -Wextra -Werror -I"$src/include" -c \
    -o "$work/msvc_host.obj" "$here/msvc_host.c"
  lld-link /nologo /entry:entry /subsystem:console /nodefaultlib /safeseh \
    /out:"$work/run/msvc_host.exe" "$work/msvc_host.obj" "$lib" || fail "lld-link refused pattlik.lib"
  msvc_host=msvc_host.exe
else
  echo "notice: pattlik.lib is not linked by an MSVC-compatible linker here: that needs clang and lld-link (Debian's clang and lld)"
fi
cp "$dll" "$work/run/"
"$make_fixtures" "$work/run/fixtures.bin"

cd "$work/run"
start=$SECONDS
wine=$here/run_under_wine.sh
for exe in consumer.exe consumer-lib.exe $msvc_host; do
  bash "$wine" "$work/prefix" "$exe" || fail "$exe, linked with an import library"
done
bash "$wine" "$work/prefix" host.exe pattlik.dll fixtures.bin >stdout.bin || fail "the loading host (above)"
echo "wine runs took $((SECONDS - start)) s"
report='\r\n *** FATAL    ERROR 2 from DLINDS.  The leading 1 by 1 submatrix of the\r\n'
report+=' ***          input matrix is not positive definite.\r\n'
printf "host text before the report\r\n${report}host text after the report\r\nbinary mode\n${report}end\n" \
  >expected.bin
cmp expected.bin stdout.bin || { od -c stdout.bin >&2; fail "standard output of the host"; }

# Without a standard-output handle the reports go through the C stream,
# reopened on a file here: CR LF all the same, in text mode and in binary.
printf "text mode\r\n${report}after the report\r\nbinary mode\n${report}end\n" >expected-file.bin
for handle in null invalid; do
  bash "$wine" "$work/prefix" no_handle_host.exe "reopened-$handle.bin" "$handle" ||
    fail "the host without a standard-output handle ($handle, above)"
  cmp expected-file.bin "reopened-$handle.bin" ||
    { od -c "reopened-$handle.bin" >&2; fail "the file stdout was reopened on ($handle handle)"; }
done
