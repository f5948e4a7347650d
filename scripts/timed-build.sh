#!/usr/bin/env bash
# Builds a tree (`cmake --build TREE ARGS...`) and records in TREE/.ox_build_cpu
# the CPU time the build's processes used (user + system, as the kernel counts
# it), its wall time and how many steps it ran. Ninja's log holds each step's
# duration only; on a machine busy with other work a duration includes the
# time the step waited for a core, so scripts/build-cost.sh shows this measure
# beside the log's.
set -euo pipefail
tree=$1; shift
log="$tree/.ninja_log"
steps_in_log() { if [ -f "$log" ]; then grep -vc '^#' "$log" || true; else echo 0; fi; }
# `times` must run in this shell: in a pipe or a substitution it would report
# a subshell's children. Its second line is the finished children's user and
# system time.
timesfile=$(mktemp); trap 'rm -f "$timesfile"' EXIT
children_cpu() {
  awk 'NR == 2 {
    t = 0
    for (i = 1; i <= 2; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] }
    printf "%.1f", t }' "$timesfile"
}
before=$(steps_in_log); times > "$timesfile"; cpu0=$(children_cpu); t0=$SECONDS
cmake --build "$tree" "$@"
after=$(steps_in_log); times > "$timesfile"; cpu1=$(children_cpu)
steps=$((after - before)); ((steps >= 0)) || steps=$after   # Ninja compacted its log
awk -v a="$cpu0" -v b="$cpu1" -v w=$((SECONDS - t0)) -v s="$steps" \
  'BEGIN { printf "%.1f %d %d\n", b - a, w, s }' > "$tree/.ox_build_cpu"
