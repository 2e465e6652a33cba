#!/bin/sh
# Maximum resident set of large_data with and without the library's calls, at
# several row counts: the library's extra memory must not grow with the rows.
set -eu
program=$1
shift
peak_kb() {
  /usr/bin/time -v "$@" 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): //p'
}
first=""
status=0
for q in "$@"; do
  "$program" "$q" call
  arrays=$(peak_kb "$program" "$q" arrays)
  called=$(peak_kb "$program" "$q" call)
  extra=$((called - arrays))
  echo "q = $q: peak $arrays kB without the calls, $called kB with them: library extra $extra kB"
  if [ -z "$first" ]; then
    first=$extra
  elif [ $((extra - first)) -gt 1024 ] || [ $((first - extra)) -gt 1024 ]; then
    echo "the library's extra memory changes with q"
    status=1
  fi
done
exit $status
