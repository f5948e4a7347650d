#!/usr/bin/env bash
# Set-up, the optimised build of everything (build/), then every benchmark.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
for b in build/bench/*Bench; do
  [ -x "$b" ] || continue
  if [ "$(basename "$b")" = TcpCarrierBench ]; then
    "$b" --benchmark_min_time=0.2 --benchmark_filter=-BesideRaw
  elif [ "$(basename "$b")" = ClassicalFileTransferSessionBench ]; then
    # The session's upload and download of 1 GiB (OX_BENCH_LARGE=0: 64 MiB).
    OX_BENCH_LARGE="${OX_BENCH_LARGE:-1}" "$b" --benchmark_min_time=0.2
  else
    "$b" --benchmark_min_time=0.2
  fi
done
# Ten rounds of the TCP carriers beside raw loopback TCP, each round with its
# own raw figure, then their min and median; on one core (OX_BENCH_CORE, 0
# unless set) when taskset is there.
pin=()
command -v taskset >/dev/null && pin=(taskset -c "${OX_BENCH_CORE:-0}")
"${pin[@]}" build/bench/TcpCarrierBench --benchmark_filter=BesideRaw --benchmark_repetitions=10
