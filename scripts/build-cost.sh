#!/usr/bin/env bash
# What a build cost, read from Ninja's log of each build tree (default: every
# build*/ folder): CPU-seconds spent compiling and linking (the sum of the
# steps' durations), the wall time from the first step to the last, and
# CPU-seconds per 1,000 lines of the C++ files that tree builds.
# A step's duration includes any time it waited for a core, so on a busy
# machine the sum overstates the CPU used; trees built by scripts/timed-build.sh
# (the README's commands build that way) also show the CPU time the kernel
# counted for their last build.
# Measure a cold build: remove the tree (and use an empty or disabled compiler
# cache, CCACHE_DISABLE=1) before building it. On a shared machine build a
# part (`scripts/timed-build.sh TREE -j3 --target ...`) and extrapolate: the
# measured CPU time is the figure; the log's shares only split it.
set -euo pipefail
trees=("$@")
if ((${#trees[@]} == 0)); then
  cd "$(dirname "$0")/.."
  for d in build*/; do [ -f "$d/.ninja_log" ] && trees+=("${d%/}"); done
fi
((${#trees[@]})) || { echo "no build tree with a .ninja_log"; exit 1; }

for tree in "${trees[@]}"; do
  log="$tree/.ninja_log"
  [ -f "$log" ] || { echo "$tree: no .ninja_log"; continue; }
  # Lines of C++ the tree builds: the project's sources and headers, without
  # the folders the tree leaves out (no fuzz/ without fuzz targets, and so on).
  exclude='^(build|\.git)'
  [ -d "$tree/fuzz" ] || exclude="$exclude|^fuzz/"
  [ -d "$tree/bench" ] || exclude="$exclude|^bench/"
  [ -d "$tree/tests" ] || exclude="$exclude|^tests/"
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$tree/CMakeCache.txt" 2>/dev/null)
  src=${src:-.}
  lines=$(cd "$src" && git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.cc' '*.hpp' \
          | grep -Ev "$exclude" | xargs cat 2>/dev/null | wc -l)
  # Ninja's log keeps one entry per output and run; the last run of an output counts.
  awk -v tree="$tree" -v lines="$lines" '
    /^#/ { next }
    { start[$4] = $1; end[$4] = $2 }
    END {
      first = -1; last = 0
      for (o in start) {
        d = (end[o] - start[o]) / 1000.0
        if (o ~ /\.(o|obj|gch|pch)$/) { compile += d; nc++ } else { link += d; nl++ }
        if (first < 0 || start[o] < first) first = start[o]
        if (end[o] > last) last = end[o]
      }
      total = compile + link
      printf "%s: %d compiles %.0f CPU-s, %d links/other %.0f CPU-s, total %.0f CPU-s, wall %.0f s\n",
        tree, nc, compile, nl, link, total, (last - first) / 1000.0
      printf "%s: %d lines of C++, %.1f CPU-s per 1,000 lines\n", tree, lines, total / (lines / 1000.0)
    }' "$log"
  if [ -f "$tree/.ox_build_cpu" ]; then
    read -r cpu wall steps < "$tree/.ox_build_cpu"
    awk -v tree="$tree" -v cpu="$cpu" -v wall="$wall" -v steps="$steps" -v lines="$lines" 'BEGIN {
      printf "%s: last build %d steps, %.0f CPU-s measured (user + system), wall %d s, %.1f CPU-s per 1,000 lines\n",
        tree, steps, cpu, wall, cpu / (lines / 1000.0) }'
  fi
done
