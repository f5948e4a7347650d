#!/usr/bin/env bash
# Set-up, the optimised build of the programs (oxbrindle, oxlab and oxpartner, into
# build/), then the device: the local lab (oxlab) in the background, the
# device (oxbrindle --lab) in the foreground, until Ctrl-C. With OX_MASTER
# set (HOST[:PORT]) no lab starts and the device goes online at that master.
# Further arguments go to oxbrindle (for example --verbose).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh oxbrindle oxlab oxpartner

if [ -n "${OX_MASTER:-}" ]; then
  exec build/oxbrindle --master "$OX_MASTER" "$@"
fi

address="${OX_LAB_ADDRESS:-127.59.38.1}"
lablog=build/oxlab.log
lab=""
stop_lab() {
  if [ -n "$lab" ] && kill -0 "$lab" 2>/dev/null; then
    kill -TERM "$lab" 2>/dev/null || true
    wait "$lab" 2>/dev/null || true
  fi
}
trap stop_lab EXIT
# The lab ignores the terminal's Ctrl-C (it runs in the background); the
# device's end stops it.
build/oxlab --address "$address" > "$lablog" 2>&1 &
lab=$!
for _ in $(seq 1 100); do
  grep -q "listening on" "$lablog" 2>/dev/null && break
  if ! kill -0 "$lab" 2>/dev/null; then
    echo "oxlab did not start:" >&2
    cat "$lablog" >&2
    exit 1
  fi
  sleep 0.1
done
echo "lab on $address, its log in $lablog"
status=0
build/oxbrindle --lab "$address" "$@" || status=$?
exit "$status"
