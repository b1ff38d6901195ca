#!/usr/bin/env bash
# Power cuts at random moments: the simulated controller is killed with SIGKILL while it takes a
# download, then started again. Every restart must find a valid stored program, the one it had
# before the cut or the one being downloaded, and its parameter records intact.
#   scripts/power-cut.sh [--rounds N] [--build DIR]     (default 100 rounds, build directory build)
# Prints the outcome counts; exit status 1 on the first restart that finds anything else.
set -uo pipefail
cd "$(dirname "$0")/.."
rounds=100
build=build
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    *) echo "power-cut.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
zorvd=$build/zorvd zorvasm=$build/tools/zorvasm/zorvasm zorvctl=$build/tools/zorvctl/zorvctl
for f in "$zorvd" "$zorvasm" "$zorvctl"; do [ -x "$f" ] || { echo "power-cut.sh: missing $f (build first)" >&2; exit 2; }; done
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
root=$work/board

# Two programs told apart by their resource names.
"$zorvasm" examples/blinker.zasm -o "$work/a.zres" >/dev/null || exit 1
"$zorvasm" examples/counter.zasm -o "$work/b.zres" >/dev/null || exit 1

start() {
  for try in 1 2 3 4 5; do
    base=$((40000 + (RANDOM % 2000) * 10))
    "$zorvd" --sim --root "$root" --port-base "$base" >>"$work/zorvd.log" 2>&1 &
    pid=$!
    for i in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      "$zorvctl" --quiet --port $((base + 1)) error >/dev/null 2>&1 && return 0
      sleep 0.05
    done
    kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
  done
  echo "power-cut.sh: the controller did not start"; tail "$work/zorvd.log"; exit 1
}
loaded() {  # the resource name the controller reports, or none
  "$zorvctl" --quiet --port $((base + 1)) info 2>/dev/null | sed -n 's/^resource: .* \/ \([A-Z_]*\), .*/\1/p; s/^resource: none loaded/none/p'
}

declare -A seen=()
have=none   # what the controller holds before the round's download
start
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then file=a.zres want=BLINKER; else file=b.zres want=COUNTER; fi
  # A restored program runs: the download needs it stopped first.
  { "$zorvctl" --quiet --port $((base + 1)) stop; "$zorvctl" --quiet --port $((base + 1)) download "$work/$file"; } >/dev/null 2>&1 &
  client=$!
  sleep "0.$(printf %03d $((RANDOM % 200)))"   # a download takes about 0.1 s here
  kill -KILL "$pid"; wait "$pid" 2>/dev/null; pid=
  wait "$client" 2>/dev/null
  start
  got=$(loaded)
  if [ "$got" = "$have" ]; then outcome=old
  elif [ "$got" = "$want" ]; then outcome=new
  else
    echo "power-cut.sh: round $round: the controller holds '$got', neither the old '$have' nor the new '$want'"
    tail -20 "$work/zorvd.log"; exit 1
  fi
  for rec in .sys_para.cfg:256 .iom_para.cfg:2048 .pid_para.cfg:1024; do
    size=$(stat -c %s "$root/mnt/user/data_flash/${rec%%:*}" 2>/dev/null || echo 0)
    [ "$size" = "${rec##*:}" ] || { echo "power-cut.sh: round $round: ${rec%%:*} has $size bytes"; exit 1; }
  done
  seen[$outcome]=$((${seen[$outcome]:-0} + 1))
  have=$got
done
echo "power-cut.sh: $rounds cuts during downloads: old program kept ${seen[old]:-0}, new program complete ${seen[new]:-0}, lost 0"
