#!/usr/bin/env bash
# The application's build: optimised, without sanitizers, into build/ (g++,
# Ninja, all cores). Benchmarks are built here; the tests are built by
# scripts/test.sh in a sanitizer tree of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOX_TESTS=OFF -DOX_BENCH=ON \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc >/dev/null
bash scripts/timed-build.sh build -j"$(nproc)"
