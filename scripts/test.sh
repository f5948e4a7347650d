#!/usr/bin/env bash
# Set-up, one build with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (tests, fuzz targets and the benchmarks, built but not run, in build-test/),
# the layering check, every test, then every fuzz target over its seed corpus
# for a few seconds. The product's libraries are compiled one source at a time
# (OX_PRODUCT_UNITY_BATCH=1), so that a source that does not include what it
# uses fails here, not only in another build's units.
# Cost with an empty compiler cache (scripts/build-cost.sh): about 8,500
# CPU-seconds to build, half of it the product's sources compiled alone,
# 1,500 (load 3-7) to 2,400 (load 10-19) for the tests and 550 for the fuzz
# targets; with the shared compiler cache warm the build is mostly links (550).
# Of the tests' CPU time some 70 % is the start and end of a test process
# (loader, sanitizer set-up, leak check): 2,800 of the 2,965 tests cost under
# 1 CPU-second, 0.39 on average. Programs linked at a fixed address start
# about 0.06 CPU-seconds sooner (-180 a run); sources that log without a
# format no longer parse the format library (-16 % on a sample of them).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-layering.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOX_SANITIZE=ON -DOX_FUZZ=ON \
  -DOX_TESTS=ON -DOX_BENCH=ON -DOX_PRODUCT_UNITY_BATCH=1 -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
bash scripts/timed-build.sh build-test -j"$(nproc)"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build-test --output-on-failure -j"$(nproc)"

bash scripts/fuzz.sh build-test "${FUZZ_SECONDS:-5}"
