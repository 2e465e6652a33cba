#!/usr/bin/env bash
# Installs what the build needs (Debian), builds the library and the pattlik
# program, then scores the bundled draws against the bundled air quality data.
# Only the scores go to standard output; set-up and build progress go to
# standard error.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
echo "building the library and the pattlik program in build/ ..." >&2
cmake -S . -B build >&2
cmake --build build -j "$(nproc)" --target pattlik_cli >&2
set -x
exec ./build/cli/pattlik score --data examples/data/airquality.csv --draws examples/data/airquality-draws.csv
