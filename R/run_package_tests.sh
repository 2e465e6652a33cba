#!/bin/sh
# Installs the R package from a copy (the source tree stays clean) into a
# library of its own, against a built engine, and runs the package's tests
# with the installed copy and no LD_LIBRARY_PATH, so the recorded run-time
# path is what finds the engine.
#   sh R/run_package_tests.sh PACKAGE_DIR ENGINE_INCLUDE ENGINE_LIB_DIR WORK_DIR [EXPORTS_LIBRARY]
# EXPORTS_LIBRARY (libpattlik.so) turns on the bit-for-bit comparison with
# the exports.
set -eu
if [ $# -lt 4 ]; then
  echo "usage: sh $0 PACKAGE_DIR ENGINE_INCLUDE ENGINE_LIB_DIR WORK_DIR [EXPORTS_LIBRARY]" >&2
  exit 2
fi
package=$1
include=$2
libdir=$3
work=$4
exports=${5:-}
unset LD_LIBRARY_PATH

rm -rf "$work"
mkdir -p "$work/library"
cp -R "$package" "$work/pattlik"
# What an in-place build left behind (objects linked against another engine)
# must not be reused.
rm -f "$work/pattlik/src/"*.o "$work/pattlik/src/"*.so "$work/pattlik/src/Makevars" \
  "$work/pattlik/config.log"
PATTLIK_INCLUDE=$include PATTLIK_LIB=$libdir \
  R CMD INSTALL --no-multiarch --library="$work/library" "$work/pattlik"

cd "$work/pattlik/tests"
failed=""
for script in *.R; do
  echo "== $script"
  if ! R_LIBS="$work/library" PATTLIK_LIBRARY=$exports Rscript --vanilla "$script"; then
    failed="$failed $script"
  fi
done
if [ -n "$failed" ]; then
  echo "failed:$failed" >&2
  exit 1
fi
echo "all R package tests passed"
