#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those not installed yet.
#   bash scripts/install-deps.sh build   what examples/run.sh needs (default configure)
#   bash scripts/install-deps.sh test    what tests/run.sh needs, every optional test included
# Uses sudo when not root.  Where nothing can be installed (no apt-get, or not
# root and no sudo) it names the missing packages and exits with status 1.
# All of its output goes to standard error, so callers keep standard output.
set -euo pipefail
exec >&2

build_packages="g++ cmake make pkg-config liblapack-dev libblas-dev libgtest-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libcsv-dev"
test_packages="g++ cmake make pkg-config liblapack-dev libblas-dev libgtest-dev libgmock-dev
  libbenchmark-dev python3 python3-numpy python3-pytest python3-scipy r-base-core libcli11-dev
  nlohmann-json3-dev libcsv-dev g++-mingw-w64-i686 gfortran-mingw-w64-i686 wine wine32:i386 dpkg-dev
  clang libclang-rt-14-dev valgrind time r-base-dev python3-dask python3-distributed python3-pandas
  clang-format lld fonts-dejavu-core librsvg2-bin"

case ${1:-} in
  build) wanted=$build_packages ;;
  test) wanted=$test_packages ;;
  *) echo "usage: bash scripts/install-deps.sh build|test" ; exit 2 ;;
esac
set_name=$1

installed() {
  command -v dpkg-query >/dev/null &&
    [ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" = "ii " ]
}

missing=()
for package in $wanted; do
  installed "$package" || missing+=("$package")
done

# The Windows DLL test builds LAPACK from Debian's source package (apt-get
# source), which needs a deb-src entry for the main archive and fresh lists.
need_source=0
source_entry=""
if [ "$set_name" = test ] && ! apt-cache showsrc lapack 2>/dev/null | grep '^Version:' >/dev/null; then
  need_source=1
  if ! grep -Eqs '^(deb-src |Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
      /etc/apt/sources.list.d/*.sources; then
    source_entry=/etc/apt/sources.list.d/debian-src.sources
  fi
fi

[ ${#missing[@]} -eq 0 ] && [ $need_source -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then
    # Without a terminal sudo must not wait for a password.
    if [ -t 0 ]; then sudo=sudo; else sudo="sudo -n"; fi
  else
    sudo=none
  fi
fi
if ! command -v apt-get >/dev/null || [ "$sudo" = none ]; then
  why="no apt-get"; command -v apt-get >/dev/null && why="not root and no sudo"
  [ ${#missing[@]} -eq 0 ] || echo "install-deps: missing for the $set_name set: ${missing[*]}"
  if [ -n "$source_entry" ]; then
    echo "install-deps: missing for the $set_name set: a deb-src entry for Debian's main archive (apt-get source lapack)"
  elif [ $need_source -eq 1 ]; then
    echo "install-deps: missing for the $set_name set: apt's lists of source packages (apt-get update)"
  fi
  echo "install-deps: cannot set them up here ($why)"
  exit 1
fi

if [ ${#missing[@]} -gt 0 ]; then
  what="installing for the $set_name set: ${missing[*]}"
  [ -z "$source_entry" ] || what="$what; adding $source_entry for apt-get source"
elif [ -n "$source_entry" ]; then
  what="adding $source_entry for apt-get source, then apt-get update"
else
  what="apt-get update, so that apt-get source finds lapack"
fi
echo "install-deps: $what"

# The main archive's address, as the machine's own apt sources give it.
main_archive() {
  . /etc/os-release
  { { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null || true; } | awk -v suite="$VERSION_CODENAME" '
      $1 == "deb" { sub(/^deb[ \t]+(\[[^]]*\][ \t]+)?/, ""); if ($2 == suite) print $1 }'
    { cat /etc/apt/sources.list.d/*.sources 2>/dev/null || true; } | awk -v suite="$VERSION_CODENAME" '
      function flush() { if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ")) print uri
                         types = suites = uri = "" }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^URIs:/ { uri = $2 }
      END { flush() }'
  } | sed -n 1p
}

if [ -n "$source_entry" ]; then
  . /etc/os-release
  uri=$(main_archive)
  entry="Types: deb-src\nURIs: ${uri:-http://deb.debian.org/debian}\nSuites: $VERSION_CODENAME $VERSION_CODENAME-updates\nComponents: main\n"
  keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  [ ! -f "$keyring" ] || entry="${entry}Signed-By: $keyring\n"
  printf '%b' "$entry" | $sudo tee "$source_entry" >/dev/null
fi
for package in "${missing[@]}"; do
  case $package in
    *:i386) dpkg --print-foreign-architectures | grep -x i386 >/dev/null || $sudo dpkg --add-architecture i386 ;;
  esac
done
$sudo env DEBIAN_FRONTEND=noninteractive apt-get -q update
if [ ${#missing[@]} -gt 0 ]; then
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -q install -y "${missing[@]}"
fi
