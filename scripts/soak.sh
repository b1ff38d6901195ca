#!/usr/bin/env bash
# Soak: runs the simulated controller for a given time under load: 64 Modbus TCP connections
# reading and writing registers and coils, on the serial ports' outside ends a Modbus RTU master
# (port 4), an expansion module the controller polls (port 2) and a free-port peer whose bytes
# the program echoes from an interrupt task (port 3), a CAN node polled from the extra list, a
# configuration client (TCP and UDP, re-applying port 2's settings), a programming client
# watching, writing and forcing variables, and a stop, download and start of the program
# (scripts/soak.zasm) every 30 s. Samples resident memory, descriptors and threads every 10 s and fails on growth, on an
# error answer, on a lost request, or on a sanitizer report in the controller's output.
#   scripts/soak.sh [--minutes N | --seconds N] [--build DIR] [--zorvd FILE] [--tools DIR]
#                   [--every N] [--log FILE] [--conns N]
# Default 10 minutes, the controller and the tools from the build directory `build`; --zorvd and
# --tools take them from elsewhere (a sanitizer build of the controller, say), --every sets the
# seconds between downloads, --log keeps the controller's output and --conns sets the number of
# Modbus TCP connections.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=600
build=build
zorvd= tools= every=30 keep_log= conns=64
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) seconds=$(( ${2:?} * 60 )); shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --zorvd) zorvd=${2:?}; shift 2 ;;
    --tools) tools=${2:?}; shift 2 ;;
    --every) every=${2:?}; shift 2 ;;
    --log) keep_log=${2:?}; shift 2 ;;
    --conns) conns=${2:?}; shift 2 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
zorvd=${zorvd:-$build/zorvd} tools=${tools:-$build}
zorvasm=$tools/tools/zorvasm/zorvasm zorvctl=$tools/tools/zorvctl/zorvctl zorvsim=$tools/zorvsim
for f in "$zorvd" "$zorvasm" "$zorvctl"; do [ -x "$f" ] || { echo "soak.sh: missing $f (build first)" >&2; exit 2; }; done
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; jobs -p | xargs -r kill 2>/dev/null; wait 2>/dev/null
  [ -n "$keep_log" ] && cp "$work/zorvd.log" "$keep_log" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail=0

# The board: port 2 a Modbus master (200 ms time-out) polling station 5 every 100 ms into
# 40101..40104 and station 6, which never answers, every second (the error it reports raises the
# program's SYS_ERR task), a CAN node 7 polled every 100 ms into 40201/40202, ports 1, 3 and 4
# slaves (the program makes port 3 a free port).
mkdir -p "$work/board/mnt/user/data_flash"
python3 - "$work/board/mnt/user/data_flash" <<'PY'
import struct, sys
d = sys.argv[1]
rec = bytearray(256)
for off, duplex, ptype in ((16, 1, 1), (32, 1, 1), (48, 1, 1), (160, 0, 0)):
    struct.pack_into('<BBBBIBBBBHH', rec, off, 1, 1, 1 if off == 32 else 0, duplex, 9600, 4, 3, 0, ptype, 20 if off == 32 else 100, 0)
rec[64 + 6:64 + 12] = bytes([127, 0, 0, 1, 0x01, 0xF4]); rec[76] = 1
rec[128:132] = bytes([255, 0, 0, 0]); rec[132:136] = bytes([127, 0, 0, 1])
open(d + '/.sys_para.cfg', 'wb').write(rec)
iom = bytearray([255] + [0] * 15) * 128
iom[0:16] = struct.pack('<BBBBHHHHHBB', 161, 5, 3, 0x21, 100, 10, 4, 0, 0, 0, 0)
iom[16:32] = struct.pack('<BBBBHHHHHBB', 161, 6, 3, 0x41, 110, 0, 2, 0, 0, 0, 0)
open(d + '/.iom_para.cfg', 'wb').write(iom)
extra = bytearray([255] + [0] * 15) * 64
extra[0:16] = struct.pack('<BBBBHHHHHBB', 1, 7, 3, 0x21, 200, 0, 2, 0, 0, 0, 0)
open(d + '/.iom_extra_para.cfg', 'wb').write(extra)
PY

for try in 1 2 3 4 5; do
  base=$((45000 + (RANDOM % 1500) * 10))
  "$zorvd" --sim --root "$work/board" --port-base "$base" >"$work/zorvd.log" 2>&1 &
  pid=$!
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    "$zorvctl" --quiet --port $((base + 1)) error >/dev/null 2>&1 && break 2
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=
done
[ -n "$pid" ] || { echo "soak.sh: the controller did not start"; exit 1; }
ctl() { "$zorvctl" --quiet --port $((base + 1)) "$@"; }
"$zorvasm" scripts/soak.zasm -o "$work/soak.zres" >/dev/null
ctl download "$work/soak.zres" >/dev/null && ctl start >/dev/null || { echo "soak.sh: first download failed"; exit 1; }

# The load, for the whole time.
python3 scripts/soak_load.py --port $((base + 2)) --conns "$conns" --seconds "$seconds" \
  --serial "$work/board/dev/ttyS4.ext" --station 1 --module "$work/board/dev/ttyS2.ext" --module-station 5 \
  --free "$work/board/dev/ttyS3.ext" >"$work/load.log" 2>&1 &
load=$!
# The CAN node, when the simulator tool is there. Started as a job of its own (not inside an
# `&&` list, whose subshell would take the SIGTERM of the clean-up and leave the node running).
if [ -x "$zorvsim" ]; then
  "$zorvsim" --root "$work/board" can-module --node 7 >"$work/can.log" 2>&1 &
fi

# The configuration client, once a second: reads over TCP and UDP, port 2's settings written
# again (saved and applied to the port while its threads poll the module), the event record (the
# tick's events), PID loop 0 (run by the main loop) and a module entry (the scan thread's).
( end=$((SECONDS + seconds)); n=0; bad=0
  while [ $SECONDS -lt $end ]; do
    case $((n % 8)) in
      0) ctl config show system ;;
      1) ctl config --udp modules list ;;
      2) ctl config set serial 2 baud=9600 ;;
      3) ctl config --extra modules list ;;
      4) ctl config set events rtc_sec_lab=1 sys_err_lab=1 ;;
      5) ctl config set pid 0 St_adr=40301 Sk_adr=40302 Uk_adr=40303 Ek_adr=40304 Sp_adr=40305 Er_adr=40306 \
           Umax_adr=40307 Umin_adr=40308 Kp_adr=40309 Ti_adr=40311 Td_adr=40313 Tt_adr=40315 enable=1 ;;
      6) ctl config set pid-values 0 Kp=0.5 Ti=20 ;;
      7) ctl config --no-save set module 1 scan_time=65 ;;
    esac >/dev/null 2>>"$work/config.err" || bad=$((bad + 1)); n=$((n + 1)); sleep 1
  done; echo "config: $n requests, $bad failed"; [ $bad -eq 0 ] ) >"$work/config.log" 2>&1 &
config=$!

# The programming client: watch once a second, a new download and start every 30 s (--every).
# The link takes one client at a time, so both go through this one loop.
( end=$((SECONDS + seconds)); n=0 d=0 bad=0 next=$((SECONDS + every))
  while [ $SECONDS -lt $end ]; do
    if [ $SECONDS -ge $next ]; then
      { ctl stop >/dev/null && ctl download "$work/soak.zres" >/dev/null && ctl start >/dev/null; } 2>>"$work/prog.err" || bad=$((bad + 1))
      d=$((d + 1)); next=$((SECONDS + every))
    else
      # Watching, and writing and forcing variables of the process image while the Modbus
      # clients write next to them.
      case $((n % 4)) in
        0) ctl watch --once CYCLES WIDE ;;
        1) ctl set SECONDS 7 ;;
        2) ctl force FLAG TRUE ;;
        3) ctl unforce --all ;;
      esac >/dev/null 2>>"$work/prog.err" || bad=$((bad + 1)); n=$((n + 1))
    fi
    sleep 1
  done; echo "programming: $n watches, writes and forces, $d downloads and starts, $bad failed"; [ $bad -eq 0 ] ) >"$work/prog.log" 2>&1 &
prog=$!

sample() {
  local rss fds threads
  rss=$(awk '/^VmRSS/ {print $2}' /proc/$pid/status)
  threads=$(awk '/^Threads/ {print $2}' /proc/$pid/status)
  fds=$(ls /proc/$pid/fd | wc -l)
  echo "$rss $fds $threads"
}
echo "  time  rss_kB  fds  threads"
first=
samples=()
end=$((SECONDS + seconds))
while [ $SECONDS -lt $end ]; do
  sleep 10
  kill -0 "$pid" 2>/dev/null || { echo "soak.sh: the controller died"; tail "$work/zorvd.log"; exit 1; }
  s=$(sample)
  samples+=("$s")
  printf '%6d  %s\n' $((SECONDS)) "$s" | awk '{printf "%6d  %6d  %3d  %7d\n", $1, $2, $3, $4}'
done
wait $load || fail=1
wait $config || fail=1
wait $prog || fail=1
cat "$work/load.log" "$work/config.log" "$work/prog.log"
[ -s "$work/config.err" ] && { echo "config errors:"; sort "$work/config.err" | uniq -c | head; }
[ -s "$work/prog.err" ] && { echo "programming errors:"; sort "$work/prog.err" | uniq -c | head; }

# Growth: the last third of the samples against the samples after the first minute.
n=${#samples[@]}
if [ "$n" -ge 9 ]; then
  read -r r0 f0 t0 <<<"$(printf '%s\n' "${samples[@]:6:$(( n / 3 ))}" | sort -n | tail -1)"
  read -r r1 f1 t1 <<<"$(printf '%s\n' "${samples[@]:$(( n - n / 3 ))}" | sort -n | tail -1)"
  if [ "$r1" -gt $((r0 + r0 / 10 + 1024)) ]; then echo "soak.sh: resident memory grew from $r0 to $r1 kB"; fail=1; fi
  f0=$(printf '%s\n' "${samples[@]:6}" | awk '{print $2}' | sort -n | head -1)
  f1=$(printf '%s\n' "${samples[@]:$(( n - n / 3 ))}" | awk '{print $2}' | sort -n | head -1)
  if [ "$f1" -gt $((f0 + 4)) ]; then echo "soak.sh: descriptors grew from $f0 to $f1"; fail=1; fi
fi
# A sanitizer build reports into the controller's output and goes on.
if grep -qE 'WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:' "$work/zorvd.log"; then
  echo "soak.sh: sanitizer reports in the controller's output:"
  grep -E 'WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:|^SUMMARY' "$work/zorvd.log" | head -40
  fail=1
fi
[ $fail -eq 0 ] && echo "soak.sh: $seconds seconds clean" || echo "soak.sh: FAILED"
exit $fail
