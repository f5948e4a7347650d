#!/usr/bin/env bash
# Set-up, the optimised build of everything (build/), then every benchmark.
# With the names of benchmark programs (e.g. `scripts/bench.sh TcpCarrierBench`)
# only those are built and run.
#
# The TCP carriers' rounds beside raw loopback TCP run last: ten rounds, each
# with its own raw figure, then their min and median, on one core
# (OX_BENCH_CORE, 0 unless set) when taskset is there. OX_BENCH_BUSY=1 runs
# them beside a CPU hog on every other core (stress-ng --cpu), as on a busy
# machine, and the session file transfer's rounds beside one on every core;
# the load average is printed before and after.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if (($#)); then
  bash scripts/build.sh "$@"
  programs=()
  for name in "$@"; do programs+=("build/bench/$name"); done
else
  bash scripts/build.sh
  programs=(build/bench/*Bench)
fi
# A CPU hog of `count` workers (stress-ng --cpu) on the processors of the
# taskset list `cpus` (any this script may use when empty), until hog_stop.
hog=
hog_start() {
  local count=$1 cpus=${2:-}
  stress-ng --cpu "$count" ${cpus:+--taskset "$cpus"} --timeout 900 >/dev/null 2>&1 &
  hog=$!
  trap 'kill "$hog" 2>/dev/null || true' EXIT
  sleep 2
}
hog_stop() {
  if [ -n "$hog" ]; then
    kill "$hog" 2>/dev/null || true
    wait "$hog" 2>/dev/null || true
  fi
  hog=
}
# Every benchmark runs in a process of its own, the load average printed
# before it: a benchmark that builds a device makes process-wide worlds (the
# I/O service, the application home, the platform's stand-ins) that a
# process can make only once.
run_each() {
  local program=$1 filter=$2
  shift 2
  local names name
  mapfile -t names < <("$program" --benchmark_list_tests ${filter:+"--benchmark_filter=$filter"})
  for name in "${names[@]}"; do
    echo "load before $(basename "$program") $name: $(cut -d' ' -f1-3 /proc/loadavg)"
    "$program" "--benchmark_filter=^$(sed 's/[]\\.*^$()+?{}|[]/\\&/g' <<<"$name")\$" "$@"
  done
}
for b in "${programs[@]}"; do
  [ -x "$b" ] || continue
  if [ "$(basename "$b")" = TcpCarrierBench ]; then
    run_each "$b" -BesideRaw --benchmark_min_time=0.2
  elif [ "$(basename "$b")" = ClassicalFileTransferSessionBench ]; then
    # The session's upload and download of 1 GiB (OX_BENCH_LARGE=0: 64 MiB),
    # five rounds, each a process of its own (beside the hog with
    # OX_BENCH_BUSY=1).
    if [ "${OX_BENCH_BUSY:-0}" = 1 ]; then hog_start "$(nproc)"; fi
    for _ in 1 2 3 4 5; do
      OX_BENCH_LARGE="${OX_BENCH_LARGE:-1}" run_each "$b" "" --benchmark_min_time=0.2
    done
    hog_stop
  else
    # DeviceSessionBench among them: the programs' 1 GiB upload and download
    # beside a raw TCP copy (BM_ProgramFilesBesideRawTcp; OX_BENCH_PROGRAM_MIB
    # for another size), with the programs' memory. The ratios are against
    # the raw copy that writes its file as the programs write theirs
    # (raw_tcp_MBps); raw_tcp_unwritten_MBps is the line alone.
    run_each "$b" "" --benchmark_min_time=0.2
  fi
done
[[ " ${programs[*]} " == *" build/bench/TcpCarrierBench "* ]] || exit 0
core="${OX_BENCH_CORE:-0}"
pin=()
command -v taskset >/dev/null && pin=(taskset -c "$core")
if [ "${OX_BENCH_BUSY:-0}" = 1 ]; then
  cores=$(nproc)
  hog_start $((cores - 1)) "$(seq 0 $((cores - 1)) | grep -vx "$core" | paste -sd, -)"
fi
echo "load before the rounds: $(cut -d' ' -f1-3 /proc/loadavg)${hog:+ (stress-ng --cpu on every core but $core)}"
"${pin[@]}" build/bench/TcpCarrierBench --benchmark_filter=BesideRaw --benchmark_repetitions=10
echo "load after the rounds: $(cut -d' ' -f1-3 /proc/loadavg)"
