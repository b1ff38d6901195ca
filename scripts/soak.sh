#!/usr/bin/env bash
# Soak: runs the simulated controller for a given time under load: 64 Modbus TCP connections,
# a Modbus RTU master on serial port 3's outside end, a configuration client, a programming client
# watching a variable, and a stop, download and start of the program every 30 s. Samples resident
# memory, descriptors and threads every 10 s and fails on growth, on an error answer, or on a lost
# request.
#   scripts/soak.sh [--minutes N] [--build DIR]      (default 10 minutes, build directory build)
set -uo pipefail
cd "$(dirname "$0")/.."
minutes=10
build=build
while [ $# -gt 0 ]; do
  case $1 in
    --minutes) minutes=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    *) echo "soak.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
zorvd=$build/zorvd zorvasm=$build/tools/zorvasm/zorvasm zorvctl=$build/tools/zorvctl/zorvctl
for f in "$zorvd" "$zorvasm" "$zorvctl"; do [ -x "$f" ] || { echo "soak.sh: missing $f (build first)" >&2; exit 2; }; done
seconds=$((minutes * 60))
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; jobs -p | xargs -r kill 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail=0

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
"$zorvasm" examples/counter.zasm -o "$work/counter.zres" >/dev/null
ctl download "$work/counter.zres" >/dev/null && ctl start >/dev/null || { echo "soak.sh: first download failed"; exit 1; }

# The load, for the whole time.
python3 scripts/soak_load.py --port $((base + 2)) --conns 64 --seconds "$seconds" \
  --serial "$work/board/dev/ttyS3.ext" --station 1 >"$work/load.log" 2>&1 &
load=$!

# The configuration client, once a second.
( end=$((SECONDS + seconds)); n=0; bad=0
  while [ $SECONDS -lt $end ]; do
    ctl config show system >/dev/null 2>>"$work/config.err" || bad=$((bad + 1)); n=$((n + 1)); sleep 1
  done; echo "config: $n reads, $bad failed"; [ $bad -eq 0 ] ) >"$work/config.log" 2>&1 &
config=$!

# The programming client: watch once a second, a new download and start every 30 s. The link
# takes one client at a time, so both go through this one loop.
( end=$((SECONDS + seconds)); n=0 d=0 bad=0 next=$((SECONDS + 30))
  while [ $SECONDS -lt $end ]; do
    if [ $SECONDS -ge $next ]; then
      { ctl stop >/dev/null && ctl download "$work/counter.zres" >/dev/null && ctl start >/dev/null; } 2>>"$work/prog.err" || bad=$((bad + 1))
      d=$((d + 1)); next=$((SECONDS + 30))
    else
      ctl watch --once CYCLES >/dev/null 2>>"$work/prog.err" || bad=$((bad + 1)); n=$((n + 1))
    fi
    sleep 1
  done; echo "programming: $n watches, $d downloads and starts, $bad failed"; [ $bad -eq 0 ] ) >"$work/prog.log" 2>&1 &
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
[ $fail -eq 0 ] && echo "soak.sh: $minutes minutes clean" || echo "soak.sh: FAILED"
exit $fail
