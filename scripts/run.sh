#!/usr/bin/env bash
# Set-up, build, and run. The application's entry point does not exist yet:
# until it does, this builds everything and runs the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
for b in build/bench/*Bench; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.2
done
