#!/usr/bin/env bash
# Builds Debian's reference LAPACK and BLAS (double precision only) as static
# archives for 32-bit Windows and prints the prefix holding lib/liblapack.a and
# lib/libblas.a.  Builds are kept under the user's cache, one per LAPACK
# version and toolchain.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
toolchain=$root/cmake/mingw-i686.cmake
cache=${XDG_CACHE_HOME:-$HOME/.cache}/pattlik
jobs=$(($(nproc) < 4 ? $(nproc) : 4))
lapack_options=(-DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
  -DBUILD_SINGLE=OFF -DBUILD_DOUBLE=ON -DBUILD_COMPLEX=OFF -DBUILD_COMPLEX16=OFF
  -DCBLAS=OFF -DLAPACKE=OFF -DUSE_OPTIMIZED_BLAS=OFF -DTEST_FORTRAN_COMPILER=OFF)

# Only checked here: scripts/install-deps.sh (test set) installs the tools and
# adds the deb-src entry that apt-get source needs.
missing=()
command -v i686-w64-mingw32-g++ >/dev/null || missing+=(g++-mingw-w64-i686)
command -v i686-w64-mingw32-gfortran >/dev/null || missing+=(gfortran-mingw-w64-i686)
command -v dpkg-source >/dev/null || missing+=(dpkg-dev)
if [ ${#missing[@]} -gt 0 ]; then
  echo "windows/lapack.sh: missing packages: ${missing[*]} (bash scripts/install-deps.sh test installs them)" >&2
  exit 1
fi
if ! apt-cache showsrc lapack 2>/dev/null | grep '^Version:' >/dev/null; then
  echo "windows/lapack.sh: apt knows no source package lapack: it needs a deb-src entry for Debian's" \
    "main archive and apt-get update (bash scripts/install-deps.sh test does both)" >&2
  exit 1
fi
version=$(apt-cache showsrc --only-source lapack | sed -n 's/^Version: //p' | sort -V | tail -n 1)
key=$( { echo "$version"; cat "$toolchain"; echo "${lapack_options[*]}"
         i686-w64-mingw32-gfortran --version | sed -n 1p; } | sha256sum | cut -c1-12)
prefix=$cache/lapack-$version-$key
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ ! -f "$prefix/lib/liblapack.a" ]; then
  work=$(mktemp -d "$cache/work.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt-get source -qq "lapack=$version" >&2)
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'lapack-*' | sed -n 1p)
  cmake -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${lapack_options[@]}" \
    -DCMAKE_INSTALL_PREFIX="$work/prefix" >&2
  cmake --build "$work/build" -j "$jobs" >&2
  cmake --install "$work/build" >&2
  rm -rf "$prefix" && mv "$work/prefix" "$prefix"
fi
echo "$prefix"
