#!/usr/bin/env bash
# What the README's test command costs, measured the way CI meets it:
#   scripts/ci-cost.sh [COMMIT]
# Cold: a fresh clone of this repository's COMMIT (default HEAD) with an empty
# compiler cache of its own. Warm: another fresh clone of the same commit with
# the cache the cold run filled (the build tree is new, as in CI). Each is
# `bash scripts/test.sh` under /usr/bin/time; the figure is user + system
# CPU-seconds of the whole command, as the kernel counts them. Prints both
# figures, and for each the split by step of scripts/test.sh (build, checks,
# tests, fuzz, set-up), with the machine's load average sampled every 10
# seconds during the run. Both runs must pass.
# OX_BUILD_JOBS limits the parallel jobs (all cores otherwise); nothing is
# left behind but the clones' logs, which are named.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
commit=$(git rev-parse "${1:-HEAD}")
work=$(mktemp -d "${TMPDIR:-/tmp}/ox-ci-cost.XXXXXX")
cache="$work/ccache"
mkdir -p "$cache"
cleanup() { rm -rf "$work/cold" "$work/warm" "$cache"; }
trap cleanup EXIT

results=()
run() {
  local name=$1 dir="$work/$1"
  git clone -q "$repo" "$dir"
  git -C "$dir" checkout -q "$commit"
  # Load average sampled while the command runs.
  (while :; do cut -d' ' -f1 /proc/loadavg; sleep 10; done) > "$work/$name.load" &
  local sampler=$!
  local status=0
  (cd "$dir" && CCACHE_DIR="$cache" /usr/bin/time -o "$work/$name.time" -f "%U %S %e" bash scripts/test.sh) \
    > "$work/$name.log" 2>&1 || status=$?
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  if ((status != 0)); then
    tail -n 40 "$work/$name.log"
    echo "ci-cost: the $name run failed (status $status); its log is $work/$name.log"
    exit 1
  fi
  cp "$dir/build-test/.ox_test_cpu" "$work/$name.steps"
  local line split
  line=$(awk -v name="$name" -v jobs="${OX_BUILD_JOBS:-$(nproc)}" '
    FILENAME ~ /time$/ { cpu = $1 + $2; wall = $3; next }
    { n++; sum += $1; if (n == 1 || $1 < lo) lo = $1; if ($1 > hi) hi = $1 }
    END { printf "%s: %.0f CPU-s (user + system), wall %.0f s, -j%s, load average %.1f-%.1f (mean %.1f)",
            name, cpu, wall, jobs, lo, hi, sum / n }' "$work/$name.time" "$work/$name.load")
  split=$(awk -v name="$name" '
    { printf "%s%s %.0f", (NR > 1 ? ", " : name " split: "), $1, $2 } END { print " CPU-s" }' "$work/$name.steps")
  results+=("$line" "$split")
  # The next run makes a tree of its own: this one's is no longer needed.
  rm -rf "$dir"
}

run cold
run warm
printf '%s\n' "${results[@]}"
echo "ci-cost: logs in $work (cold.log, warm.log)"
