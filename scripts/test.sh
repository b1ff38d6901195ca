#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   gcc      native build with GCC: unit and integration tests
#   asan     Clang build with AddressSanitizer and UndefinedBehaviorSanitizer: all tests
#   tsan     Clang build with ThreadSanitizer: the tests labelled tsan (threads against the runtime)
#            and the controller under the soak's load (scripts/soak.sh) for ZORV_TSAN_SECONDS (40)
#   arm      cross build for the 32-bit ARM board: unit tests under qemu-arm
#            and the ARM controller run end to end under qemu-arm with the host tools
#   fuzz     Clang libFuzzer targets, each for a short fixed time
#   pkg      the Debian packages (amd64 and armhf) built and inspected
# ZORV_STAGES="gcc asan" picks stages; ZORV_FUZZ_SECONDS sets the time per fuzz target.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh || { echo "dependency installation failed"; exit 1; }

stages=${ZORV_STAGES:-"gcc asan tsan arm fuzz pkg"}
fuzz_seconds=${ZORV_FUZZ_SECONDS:-20}
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Paths relative to the checkout, so that a fresh clone in another folder reuses the cache.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
passed=0
failed=0
status=0

# Run ctest in a build directory and add its counts to the totals.
run_ctest() {
  local dir=$1; shift
  local log="$dir/ctest.log"
  (cd "$dir" && ctest -j"$jobs" --timeout 600 --output-on-failure "$@") 2>&1 | tee "$log" | grep -E '^(The following|[0-9]+% tests|\s+[0-9]+ - |Total Test)' || true
  local line total bad
  line=$(grep -E '[0-9]+% tests passed' "$log" | tail -1)
  if [ -z "$line" ]; then
    echo "ctest in $dir did not run"; failed=$((failed + 1)); status=1; return
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - bad)); failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
}

build() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" "$@" >"$dir.configure.log" 2>&1 \
    || { cat "$dir.configure.log"; echo "configure of $dir failed"; return 1; }
  ninja -C "$dir" ${targets:-} >"$dir.build.log" 2>&1 || { grep -E 'error|FAILED' -A3 "$dir.build.log" | head -60; echo "build of $dir failed"; return 1; }
}

mkdir -p build-test
for stage in $stages; do
  echo "=== $stage"
  case $stage in
    gcc)
      if build build-test/gcc -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc; then
        run_ctest build-test/gcc
      else failed=$((failed + 1)); status=1; fi ;;
    asan)
      if build build-test/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
           -DZORV_SANITIZE=ON -DZORV_BENCH=OFF; then
        ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-test/asan
      else failed=$((failed + 1)); status=1; fi ;;
    tsan)
      # The threaded tests, and the controller itself under the soak's load for a short time:
      # every thread that shares state (link reception and sending, interrupt triggers, Modbus
      # TCP connections, serial ports as slave, master and free port, CAN polling, the 50 ms
      # tick, the configuration channels) runs against the others; any report fails the stage.
      # The tools come from the gcc stage when it ran (they need no sanitizer), else from here.
      tsan_targets="zorv_tsan_tests zorvd"
      tsan_tools=build-test/gcc
      if [ ! -x build-test/gcc/tools/zorvctl/zorvctl ] || [ ! -x build-test/gcc/tools/zorvasm/zorvasm ]; then
        tsan_targets="$tsan_targets zorvctl zorvasm zorvsim"; tsan_tools=build-test/tsan
      fi
      if targets=$tsan_targets build build-test/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
           -DZORV_TSAN=ON -DZORV_BENCH=OFF -DZORV_INTEGRATION=OFF -DZORV_TOOLS=ON; then
        TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest build-test/tsan -L tsan
        if TSAN_OPTIONS="second_deadlock_stack=1" scripts/soak.sh --zorvd build-test/tsan/zorvd --tools "$tsan_tools" \
             --seconds "${ZORV_TSAN_SECONDS:-40}" --every 12 --conns 16 --log build-test/tsan/soak-zorvd.log >build-test/tsan/soak.log 2>&1; then
          grep '^soak.sh:' build-test/tsan/soak.log | tail -1; passed=$((passed + 1))
        else
          tail -30 build-test/tsan/soak.log; echo "tsan soak: FAILED (controller output in build-test/tsan/soak-zorvd.log)"
          failed=$((failed + 1)); status=1
        fi
      else failed=$((failed + 1)); status=1; fi ;;
    arm)
      if build build-test/arm -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake \
           -DZORV_INTEGRATION=OFF -DZORV_BENCH=OFF -DZORV_TOOLS=OFF; then
        run_ctest build-test/arm -L unit
        # End to end under emulation needs the host tools of the gcc stage.
        if [ -x build-test/gcc/tools/zorvctl/zorvctl ]; then
          if scripts/arm-e2e.sh build-test/arm build-test/gcc; then passed=$((passed + 1))
          else failed=$((failed + 1)); status=1; fi
        else
          echo "arm-e2e: skipped (run the gcc stage first for the host tools)"
        fi
      else failed=$((failed + 1)); status=1; fi ;;
    fuzz)
      if ls fuzz/*.cpp >/dev/null 2>&1; then
        # Only the fuzz targets (the assembler's needs the tools); the tests ran in other stages.
        fuzz_targets=$(for f in fuzz/fuzz_*.cpp; do basename "$f" .cpp; done | tr '\n' ' ')
        if targets=$fuzz_targets build build-test/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
             -DZORV_FUZZ=ON -DZORV_BENCH=OFF -DZORV_INTEGRATION=OFF -DZORV_TOOLS=ON; then
          for f in build-test/fuzz/fuzz/fuzz_*; do
            [ -x "$f" ] || continue
            name=$(basename "$f")
            corpus="build-test/fuzz/corpus-$name"; mkdir -p "$corpus"
            seeds="fuzz/corpus/${name#fuzz_}"
            if "$f" -max_total_time="$fuzz_seconds" -print_final_stats=0 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) \
                 >"build-test/fuzz/$name.log" 2>&1; then
              echo "$name: clean for ${fuzz_seconds}s"; passed=$((passed + 1))
            else
              tail -40 "build-test/fuzz/$name.log"; echo "$name: FAILED"; failed=$((failed + 1)); status=1
            fi
          done
        else failed=$((failed + 1)); status=1; fi
      fi ;;
    pkg)
      # Reuse the gcc and arm stages' builds where they ran.
      pkg_env=()
      [ -f build-test/gcc/build.ninja ] && pkg_env+=(ZORV_PKG_BUILD_AMD64=build-test/gcc)
      [ -f build-test/arm/build.ninja ] && pkg_env+=(ZORV_PKG_BUILD_ARMHF=build-test/arm)
      if env "${pkg_env[@]}" scripts/package.sh --out build-test/pkg >build-test/pkg.log 2>&1; then
        for deb in build-test/pkg/zorv_*_amd64.deb build-test/pkg/zorv_*_armhf.deb; do
          if scripts/check-package.sh "$deb" >"$deb.check" 2>&1; then
            tail -1 "$deb.check"; passed=$((passed + 1))
          else
            grep -v '^ok:' "$deb.check"; failed=$((failed + 1)); status=1
          fi
        done
      else
        tail -40 build-test/pkg.log; echo "packaging failed"; failed=$((failed + 1)); status=1
      fi ;;
    *) echo "unknown stage $stage"; status=1 ;;
  esac
done

echo "$passed passed, $failed failed"
exit $status
