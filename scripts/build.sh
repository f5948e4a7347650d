#!/usr/bin/env bash
# The application's build: optimised, without sanitizers, into build/ (g++,
# Ninja, all cores unless OX_BUILD_JOBS says otherwise). Without arguments it
# builds everything, the benchmarks included; arguments name the targets to
# build (scripts/run.sh builds oxbrindle, oxlab and oxpartner only). The tests are built
# by scripts/test.sh in a sanitizer tree of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOX_TESTS=OFF -DOX_BENCH=ON \
  -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc >/dev/null
if (($#)); then
  bash scripts/timed-build.sh build -j"${OX_BUILD_JOBS:-$(nproc)}" --target "$@"
else
  bash scripts/timed-build.sh build -j"${OX_BUILD_JOBS:-$(nproc)}"
fi
