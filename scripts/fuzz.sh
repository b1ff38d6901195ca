#!/usr/bin/env bash
# Runs the libFuzzer targets for longer than the test command does: each target until it has done
# a number of executions or its time is up, whichever comes first, growing its corpus under the
# build directory from the seeds in fuzz/corpus/. Prints per target the executions, the rate, the
# coverage reached (libFuzzer's edge counter "cov" and feature counter "ft") and the outcome.
#   scripts/fuzz.sh [--seconds N] [--runs N] [--build DIR] [--jobs N] [TARGET...]
# Defaults: 600 s, 10 million runs, build directory build-fuzz, every target fuzz/fuzz_*.cpp.
# Exit status 1 when any target found a crash, a leak or a sanitizer report (its log and the
# input that shows it stay in the build directory).
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=600 runs=10000000 build=build-fuzz jobs=$(nproc)
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --jobs) jobs=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DZORV_FUZZ=ON -DZORV_BENCH=OFF -DZORV_INTEGRATION=OFF -DZORV_TOOLS=ON "${launcher[@]}" >"$build.configure.log" 2>&1 \
  || { cat "$build.configure.log"; exit 1; }
ninja -C "$build" -j"$jobs" "${targets[@]}" >"$build.build.log" 2>&1 || { tail -40 "$build.build.log"; exit 1; }

status=0
printf '%-20s %12s %10s %8s %8s %8s  %s\n' target executions "exec/s" seconds cov ft outcome
for name in "${targets[@]}"; do
  bin="$build/fuzz/$name"
  [ -x "$bin" ] || { echo "fuzz.sh: no target $name" >&2; status=1; continue; }
  corpus="$build/corpus-$name" seeds="fuzz/corpus/${name#fuzz_}" log="$build/$name.log"
  mkdir -p "$corpus" "$build/crashes-$name"
  start=$(date +%s)
  if "$bin" -runs="$runs" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes-$name/" \
       "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) >"$log" 2>&1; then
    outcome=clean
  else
    outcome="FAILED (see $log)"; status=1
  fi
  took=$(( $(date +%s) - start ))
  done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -1)
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$done_line")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$done_line")
  printf '%-20s %12s %10s %8s %8s %8s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "$took" "${cov:-?}" "${ft:-?}" "$outcome"
done
exit $status
