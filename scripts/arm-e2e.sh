#!/usr/bin/env bash
# The board's build end to end under emulation: the ARM controller binary runs on the simulated
# board under qemu-arm, the host tools assemble, download and start the counter example, and
# holding register 40001 is read over Modbus TCP until it has counted on.
#   scripts/arm-e2e.sh ARM_BUILD_DIR HOST_BUILD_DIR
set -uo pipefail
cd "$(dirname "$0")/.."
arm=${1:?ARM build directory}
host=${2:?host build directory}
zorvd=$arm/zorvd
zorvasm=$host/tools/zorvasm/zorvasm
zorvctl=$host/tools/zorvctl/zorvctl
for f in "$zorvd" "$zorvasm" "$zorvctl"; do
  [ -x "$f" ] || { echo "arm-e2e: missing $f"; exit 1; }
done
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "arm-e2e: $*"
  echo "--- controller log"; tail -20 "$work/zorvd.log" 2>/dev/null
  exit 1
}

# A taken port makes the simulated controller stop at once: try a few bases.
for try in 1 2 3 4 5; do
  base=$((20000 + (RANDOM % 2000) * 10))
  qemu-arm -L /usr/arm-linux-gnueabihf "$zorvd" --sim --root "$work/board" --port-base "$base" >"$work/zorvd.log" 2>&1 &
  pid=$!
  up=
  for i in $(seq 1 300); do
    kill -0 "$pid" 2>/dev/null || break
    if "$zorvctl" --quiet --port $((base + 1)) error >/dev/null 2>&1; then up=1; break; fi
    sleep 0.2
  done
  [ -n "$up" ] && break
  kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
done
[ -n "$pid" ] || fail "the emulated controller did not come up"
grep -q "net port:$base" "$work/zorvd.log" || fail "the controller does not report its port base"

"$zorvasm" examples/counter.zasm -o "$work/counter.zres" >/dev/null || fail "assembling the counter example failed"
"$zorvctl" --quiet --port $((base + 1)) download "$work/counter.zres" >"$work/ctl.log" 2>&1 || fail "download: $(cat "$work/ctl.log")"
"$zorvctl" --quiet --port $((base + 1)) start >"$work/ctl.log" 2>&1 || fail "start: $(cat "$work/ctl.log")"

first=$(scripts/modbus-read.sh 127.0.0.1 $((base + 2)) 40001 1) || fail "no Modbus answer"
later=$first
for i in $(seq 1 50); do
  sleep 0.2
  later=$(scripts/modbus-read.sh 127.0.0.1 $((base + 2)) 40001 1) || fail "no Modbus answer"
  [ "$later" != "$first" ] && break
done
[ "$later" != "$first" ] || fail "holding register 40001 stayed at $first"
file -b "$zorvd" 2>/dev/null | grep -q ARM || readelf -h "$zorvd" | grep -q "Machine:.*ARM" || fail "$zorvd is not an ARM binary"
echo "arm-e2e: the ARM controller under qemu-arm counts in 40001 ($first, then $later) over Modbus TCP"
