#!/usr/bin/env bash
# The README's operator commands on a simulated controller: version, start by hand, a program
# that survives a stop and a restart as after an upgrade (registers kept), --bind restricting the
# servers to one address, and the parameter reset through the init-state word with dd.
#   operator_test.sh ZORVD ZORVASM ZORVCTL
set -uo pipefail
zorvd=${1:?} zorvasm=${2:?} zorvctl=${3:?}
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAILED: $*"; echo "--- controller log"; tail -20 "$work/zorvd.log"; exit 1; }
ok() { echo "ok: $*"; }
root=$work/board

# start [ARGS...]: the controller by hand on the simulated board, on a free port base.
start() {
  for try in 1 2 3 4 5; do
    base=$((30000 + (RANDOM % 2000) * 10))
    "$zorvd" --sim --root "$root" --port-base "$base" "$@" >>"$work/zorvd.log" 2>&1 &
    pid=$!
    for i in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      grep -q "net port:$base" "$work/zorvd.log" && "$zorvctl" --quiet --port $((base + 1)) --host "${host:-127.0.0.1}" error >/dev/null 2>&1 && return 0
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
  done
  fail "the controller did not start"
}
stop() { kill -TERM "$pid"; wait "$pid" 2>/dev/null; pid=; }
ctl() { "$zorvctl" --quiet --host "${host:-127.0.0.1}" --port $((base + 1)) "$@"; }
reg() { "$src/scripts/modbus-read.sh" "${host:-127.0.0.1}" $((base + 2)) 40001 1; }

v=$("$zorvd" --version) && [ "$v" = "zorvd $(sed -nE 's/^project\(zorv VERSION ([0-9.]+).*/\1/p' "$src/CMakeLists.txt")" ] \
  || fail "zorvd --version printed '$v'"
ok "$v"

start
"$zorvasm" "$src/examples/counter.zasm" -o "$work/counter.zres" >/dev/null || fail "zorvasm"
ctl download "$work/counter.zres" >/dev/null || fail "download"
ctl start >/dev/null || fail "start"
sleep 0.5
before=$(reg) || fail "no Modbus answer"
[ "$before" -gt 0 ] || fail "the counter does not count"
ok "the counter example runs (40001 = $before)"

# As systemctl stop and an upgrade's restart do: the stored program comes back and goes on
# counting from where the registers were.
stop
start
ctl info | grep -q "running" || fail "the stored program is not running after the restart: $(ctl info)"
after=$(reg) || fail "no Modbus answer after the restart"
[ "$after" -ge "$before" ] || fail "40001 went back from $before to $after"
ok "after a restart the stored program runs on (40001 = $after)"
stop

# --bind: only the named address answers.
host=127.0.0.2 start --bind 127.0.0.2
host=127.0.0.2 reg >/dev/null || fail "no answer on the bound address"
if "$src/scripts/modbus-read.sh" 127.0.0.1 $((base + 2)) 40001 1 >/dev/null 2>&1; then fail "answered on 127.0.0.1"; fi
ok "--bind 127.0.0.2 serves only 127.0.0.2"
stop

# The reset: 0x0E in the init-state word, then a start.
printf '\x0e\x00' | dd of="$root/dev/fram" bs=1 count=2 conv=notrunc 2>/dev/null || fail "dd"
start
ctl info | grep -q "resource: none loaded" || fail "the stored program survived the reset: $(ctl info)"
[ "$(reg)" = 0 ] || fail "the registers survived the reset"
[ ! -e "$root/mnt/user/data_flash/.zorv_program.img" ] || fail "the program image survived the reset"
ok "the init-state word reset the parameters, the program and the FRAM"
stop
