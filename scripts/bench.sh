#!/usr/bin/env bash
# Set-up, the optimised build of everything (build/), then every benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
for b in build/bench/*Bench; do
  [ -x "$b" ] && "$b" --benchmark_min_time=0.2
done
