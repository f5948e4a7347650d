#!/usr/bin/env bash
# Runs every fuzz target of a build tree over a copy of its seed corpus, as
# many at once as there are cores (OX_BUILD_JOBS limits them):
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS] [TARGET...]
# SECONDS 0 runs each target once over each of its seeds and no further (the
# test command does that), without the fuzzing engine's start (the program's
# OX_FUZZ_SEEDS_ONLY mode, fuzz/FuzzMain.cpp: the same inputs, sanitizers,
# leak check and memory limits, a third less processor time a target); more
# fuzzes each target that long from its seeds.
# Everything a run writes (new inputs, crash-*, leak-*, timeout-*, oom-*)
# goes to a scratch folder outside the work tree; a failing target's scratch
# folder is kept and named.
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${1:-build-test}"
seconds="${2:-5}"
shift $(( $# > 2 ? 2 : $# ))
targets=("$@")
if ((${#targets[@]} == 0)); then
  shopt -s nullglob
  for t in "$tree"/fuzz/*Fuzz; do targets+=("$(basename "$t")"); done
fi
((${#targets[@]})) || { echo "fuzz: no targets in $tree/fuzz"; exit 1; }
# The targets that read committed key material find the sources here.
export OX_SOURCE_DIR="${OX_SOURCE_DIR:-$PWD}"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/oxfuzz.XXXXXX")
jobs_max=${OX_BUILD_JOBS:-$(nproc)}
if ((seconds > 0)); then
  if grep -q '^OX_FUZZ_COVERAGE:BOOL=OFF' "$tree/CMakeCache.txt" 2>/dev/null; then
    echo "fuzz: $tree was configured with OX_FUZZ_COVERAGE=OFF: the fuzzers do not see the product's coverage" >&2
  fi
  how=(-max_total_time="$seconds")
  what="${seconds}s"
else
  how=(-runs=0)
  what="seeds"
  export OX_FUZZ_SEEDS_ONLY=1
  # The engine refuses an allocation above its memory limit; so does the
  # allocator here.
  export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}max_allocation_size_mb=2048"
fi

run_one() {
  local name=$1 work="$scratch/$1"
  mkdir -p "$work/corpus" "$work/artifacts"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/corpus/"
  if "$tree/fuzz/$name" "${how[@]}" -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    echo "fuzz: $name passed ($what)"
    rm -rf "$work"
  else
    touch "$scratch/failed-$name"
    echo "fuzz: $name FAILED"
  fi
}

for name in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= jobs_max )); do wait -n || true; done
  run_one "$name" &
done
wait

failed=0
shopt -s nullglob
for mark in "$scratch"/failed-*; do
  name=${mark##*/failed-}
  tail -n 60 "$scratch/$name/log"
  echo "fuzz target $name failed; its input and log are in $scratch/$name"
  failed=1
done
if ((failed)); then exit 1; fi
rm -rf "$scratch"
echo "fuzz: all ${#targets[@]} targets passed"
