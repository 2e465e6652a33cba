#!/usr/bin/env bash
# Builds the library and the example host, then scores the bundled air quality data.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc)" --target score_airquality >/dev/null
exec ./build/examples/score_airquality examples/data/airquality.csv
