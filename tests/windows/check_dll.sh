#!/usr/bin/env bash
# The 32-bit Windows DLL as Windows hosts see it.  Built by windows/build-dll.sh,
# it must export exactly secdb (ordinal 1) and thrdb (ordinal 2), undecorated
# and stdcall (the callee removes 44 and 60 bytes), and import only system
# DLLs.  Then, under wine: a host linked with the import library, and a host
# that loads the DLL and replays the worked examples, the random calls
# make_fixtures writes with the native library, and failing calls whose
# report bytes on standard output are compared exactly; then a host without a
# standard-output handle, its C stdout reopened on a file.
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
code=$(i686-w64-mingw32-objdump -d "$dll")
awk '/<_secdb@44>:/,/ret/' <<<"$code" | grep 'ret    \$0x2c' >/dev/null || fail "secdb does not remove 44 bytes"
awk '/<_thrdb@60>:/,/ret/' <<<"$code" | grep 'ret    \$0x3c' >/dev/null || fail "thrdb does not remove 60 bytes"

cc=(i686-w64-mingw32-gcc -std=gnu99 -O2 -Wall -Wextra -Werror)
"${cc[@]}" -o "$work/run/host.exe" "$here/host.c" "$here/fixtures.c" "$here/probe_call.c"
"${cc[@]}" -I"$src/include" -o "$work/run/consumer.exe" "$src/tests/install/consumer/main.c" \
  -L"$work/build" -lpattlik
"${cc[@]}" -I"$src/include" -o "$work/run/no_handle_host.exe" "$here/no_handle_host.c" \
  -L"$work/build" -lpattlik
i686-w64-mingw32-objdump -p "$work/run/consumer.exe" | grep -A3 'DLL Name: pattlik.dll' | grep ' secdb$' >/dev/null ||
  fail "the import library does not bind secdb by its undecorated name"
cp "$dll" "$work/run/"
"$make_fixtures" "$work/run/fixtures.bin"

cd "$work/run"
start=$SECONDS
wine=$here/run_under_wine.sh
bash "$wine" "$work/prefix" consumer.exe || fail "the host linked with the import library"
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
