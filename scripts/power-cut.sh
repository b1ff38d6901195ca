#!/usr/bin/env bash
# Power cuts at random moments: the simulated controller is killed with SIGKILL while it takes a
# download, saves a parameter record or stores a calibration, one after the other, then started
# again. Every restart must find a valid stored program, the one it had before the cut or the one
# being downloaded, whole parameter records, and the PID record and calibration value that were
# being written either as they were before or as written.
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

pid_kp() {  # PID loop 3's Kp register number as stored
  "$zorvctl" --port $((base + 1)) config show pid 3 2>/dev/null | sed -n 's/^ *Kp_adr *= *//p'
}
calib_a0() {  # analogue input 0's a0 as stored
  "$zorvctl" --port $((base + 1)) config calib show 2>/dev/null | sed -n 's/^ *a0 *= *//p' | head -1
}
# The value in store must be the one before the write or the one written.
judge() {  # WHAT GOT OLD NEW
  if [ "$2" = "$3" ]; then outcome=old
  elif [ "$2" = "$4" ]; then outcome=new
  else
    echo "power-cut.sh: round $round: $1 is '$2', neither the old '$3' nor the new '$4'"
    tail -20 "$work/zorvd.log"; exit 1
  fi
}

declare -A seen=()
start
have=none                # what the controller holds before the round's download
have_kp=$(pid_kp) have_a0=$(calib_a0)
for round in $(seq 1 "$rounds"); do
  ctl=("$zorvctl" --quiet --port $((base + 1)))
  case $((round % 3)) in
    1)
      kind=download
      if [ $((round % 2)) -eq 1 ]; then file=a.zres want=BLINKER; else file=b.zres want=COUNTER; fi
      # A restored program runs: the download needs it stopped first.
      { "${ctl[@]}" stop; "${ctl[@]}" download "$work/$file"; } >/dev/null 2>&1 &
      cut=$((RANDOM % 200)) ;;   # a download takes about 0.1 s here
    2)
      kind=parameters want_kp=$((40000 + round))
      "$zorvctl" --port $((base + 1)) config set pid 3 Kp_adr=$want_kp >/dev/null 2>&1 &
      cut=$((RANDOM % 30)) ;;    # a record is written and saved in a few milliseconds
    0)
      kind=calibration want_a0=$((round * 7))
      "$zorvctl" --port $((base + 1)) config calib set 0 a0=$want_a0 >/dev/null 2>&1 &
      cut=$((RANDOM % 30)) ;;
  esac
  client=$!
  sleep "0.$(printf %03d $cut)"
  kill -KILL "$pid"; wait "$pid" 2>/dev/null; pid=
  wait "$client" 2>/dev/null
  start
  got=$(loaded) got_kp=$(pid_kp) got_a0=$(calib_a0)
  # Only the round's own write may have changed anything; its outcome is judged last.
  case $kind in
    download) judge "PID Kp_adr" "$got_kp" "$have_kp" "$have_kp"; judge "calibration a0" "$got_a0" "$have_a0" "$have_a0"
              judge program "$got" "$have" "$want" ;;
    parameters) judge program "$got" "$have" "$have"; judge "calibration a0" "$got_a0" "$have_a0" "$have_a0"
                judge "PID Kp_adr" "$got_kp" "$have_kp" "$want_kp" ;;
    calibration) judge program "$got" "$have" "$have"; judge "PID Kp_adr" "$got_kp" "$have_kp" "$have_kp"
                 judge "calibration a0" "$got_a0" "$have_a0" "$want_a0" ;;
  esac
  for rec in .sys_para.cfg:256 .iom_para.cfg:2048 .pid_para.cfg:1024; do
    size=$(stat -c %s "$root/mnt/user/data_flash/${rec%%:*}" 2>/dev/null || echo 0)
    [ "$size" = "${rec##*:}" ] || { echo "power-cut.sh: round $round: ${rec%%:*} has $size bytes"; exit 1; }
  done
  seen[$kind-$outcome]=$((${seen[$kind-$outcome]:-0} + 1))
  have=$got have_kp=$got_kp have_a0=$got_a0
done
echo "power-cut.sh: $rounds cuts, lost 0:" \
  "downloads: old program kept ${seen[download-old]:-0}, new program complete ${seen[download-new]:-0};" \
  "parameter saves: old record ${seen[parameters-old]:-0}, new ${seen[parameters-new]:-0};" \
  "calibration writes: old value ${seen[calibration-old]:-0}, new ${seen[calibration-new]:-0}"
