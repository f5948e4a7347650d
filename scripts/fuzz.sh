#!/usr/bin/env bash
# Runs every fuzz target of a build tree over a copy of its seed corpus:
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS] [TARGET...]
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
scratch=$(mktemp -d "${TMPDIR:-/tmp}/oxfuzz.XXXXXX")
failed=0
for name in "${targets[@]}"; do
  work="$scratch/$name"
  mkdir -p "$work/corpus" "$work/artifacts"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/corpus/"
  echo "fuzz: $name (${seconds}s)"
  if ! "$tree/fuzz/$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=0 \
       -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    tail -n 60 "$work/log"
    echo "fuzz target $name failed; its input and log are in $work"
    failed=1
  fi
done
if ((failed)); then exit 1; fi
rm -rf "$scratch"
echo "fuzz: all targets passed"
