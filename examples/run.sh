#!/usr/bin/env bash
# Builds the library and the pattlik program, then scores the bundled draws
# against the bundled air quality data.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target pattlik_cli >/dev/null
set -x
exec ./build/cli/pattlik score --data examples/data/airquality.csv --draws examples/data/airquality-draws.csv
