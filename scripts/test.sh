#!/usr/bin/env bash
# Set-up, the layering check, one build with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (tests, fuzz targets and the benchmarks, built but
# not run, in build-test/), the check that every source of the product
# compiles alone, every test, then every fuzz target over its seed corpus.
#
# The product's libraries and each test program are compiled as one unity
# unit each (a unit shares the headers' parsing and the code the headers
# generate among its sources). A source that does not include what it uses
# still compiles in a unit, so each source of the product and each fuzz target
# is also compiled alone, syntax only (ox_compiles_alone: one run of
# scripts/compile-alone.py over all of them, with the system headers a source
# reads alone precompiled; a source whose files are as they were when it last
# passed is known from the result cache in the compiler cache's folder): that
# fails the command and names the source. CTest runs each test program's tests a share of about 40 at a time,
# in one process per share (tests/CMakeLists.txt). OX_BUILD_JOBS limits the
# parallel jobs (all cores otherwise); scripts/ci-cost.sh measures what the
# command costs.
#
# Each step's CPU time (user + system of its processes, as the kernel counts
# it) and wall time go to build-test/.ox_test_cpu, one line each.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${OX_BUILD_JOBS:-$(nproc)}"
export OX_BUILD_JOBS="$jobs"

# `times` must run in this shell: in a pipe or a substitution it would report
# a subshell's children. Its second line is the finished children's user and
# system time.
timesfile=$(mktemp)
steps=$(mktemp)
trap 'rm -f "$timesfile" "$steps"' EXIT
children_cpu() {
  awk 'NR == 2 {
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    printf "%.1f", t }' "$timesfile"
}
step() {
  local name=$1 cpu0 t0=$SECONDS
  shift
  times > "$timesfile"; cpu0=$(children_cpu)
  "$@"
  times > "$timesfile"
  awk -v n="$name" -v a="$cpu0" -v b="$(children_cpu)" -v w=$((SECONDS - t0)) \
    'BEGIN { printf "%s %.1f %d\n", n, b - a, w }' >> "$steps"
}

configure() {
  export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
  # OX_UNITY_BATCH and OX_PRODUCT_UNITY_BATCH: 1000 puts all of a library's or
  # a program's sources into one unit. The product is instrumented for the
  # fuzzers' coverage only when they fuzz (FUZZ_SECONDS): a run over the
  # seeds needs none.
  local coverage=OFF
  if [ "${FUZZ_SECONDS:-0}" != 0 ]; then coverage=ON; fi
  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOX_SANITIZE=ON -DOX_FUZZ=ON \
    -DOX_TESTS=ON -DOX_BENCH=ON -DOX_UNITY_BATCH=1000 -DOX_PRODUCT_UNITY_BATCH=1000 -DOX_CHECK_COMPILES_ALONE=ON \
    -DOX_FUZZ_COVERAGE=$coverage -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang >/dev/null
}

step setup bash scripts/setup.sh
step checks bash scripts/check-layering.sh
step build configure
step checks cmake --build build-test -j"$jobs" --target ox_compiles_alone -- -k 0
step build bash scripts/timed-build.sh build-test -j"$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# The tests' processes free memory at a high rate and most live for seconds:
# the allocator's default quarantine (256 MB a process, 1 MB a thread) keeps
# every freed block out of use until that much more was freed, so nearly
# every allocation touches fresh pages (a page fault, and in the processes
# forked for the scenarios a copy of the parent's page, each with a flush of
# the other cores' address caches). 32 MB still holds a freed block far
# longer than any test uses it after the free; ten frames of the allocation's
# and the free's stack still name the callers. Options given in ASAN_OPTIONS
# come later and win.
test_asan="quarantine_size_mb=32:thread_local_quarantine_size_kb=256:malloc_context_size=10:$ASAN_OPTIONS"
step tests env ASAN_OPTIONS="$test_asan" ctest --test-dir build-test --output-on-failure \
  --test-output-size-failed 4000000 --test-output-truncation middle -j"$jobs"

step fuzz bash scripts/fuzz.sh build-test "${FUZZ_SECONDS:-0}"

awk '{ cpu[$1] += $2; wall[$1] += $3; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
  END { for (i = 1; i <= n; i++) printf "%s %.1f %d\n", order[i], cpu[order[i]], wall[order[i]] }' \
  "$steps" > build-test/.ox_test_cpu
awk '{ printf "%s%s %.0f CPU-s", (NR > 1 ? ", " : "test.sh: "), $1, $2 } END { print "" }' build-test/.ox_test_cpu
