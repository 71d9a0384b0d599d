#!/usr/bin/env bash
# Runs the whole suite through CTest: on the normal build, then on a build
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
ctest_jobs=$(( jobs * 2 ))

# Smoke test of the Windows program under wine: it starts, reads its ini
# file and shuts down in order on "q".
if [ -x build-win/wexal2.exe ] && command -v wine >/dev/null 2>&1; then
  smoke=$(mktemp -d)
  printf 'MAXCLIENTS=4\n' > "$smoke/Wexal2.ini"
  out=$(cd "$smoke" && printf 's\nq\n' | WINEDEBUG=-all timeout 300 wine "$OLDPWD/build-win/wexal2.exe" 2>/dev/null || true)
  rm -rf "$smoke"
  if printf '%s' "$out" | grep -q "thanx for using Wexal2!" && printf '%s' "$out" | grep -q "Init - reading initialisation file 'Wexal2.ini'"; then
    echo "Windows smoke test of build-win/wexal2.exe: ok"
  else
    printf '%s\n' "$out"
    echo "Windows smoke test of build-win/wexal2.exe: FAILED"
    exit 1
  fi

  # Ctrl-C stops the Windows program in order: wine hands a SIGINT to the
  # program as a Ctrl-C event, and the console handler raises the shut-down
  # flag instead of letting the process die. A program that wine never
  # brought up (not a line of its start within a minute) is started once
  # more: that is the machine, not the program's Ctrl-C handling.
  ctrl_c_run() {
    local smoke runner program
    smoke=$(mktemp -d)
    printf 'MAXCLIENTS=4\n' > "$smoke/Wexal2.ini"
    (cd "$smoke" && WINEDEBUG=-all exec timeout 120 wine "$root/build-win/wexal2.exe" </dev/null >"$smoke/out" 2>/dev/null) &
    runner=$!
    started=no
    for _ in $(seq 1 600); do
      if grep -q "Init - broadcast ip" "$smoke/out" 2>/dev/null; then
        started=yes
        break
      fi
      sleep 0.1
    done
    sleep 1
    program=$(pgrep -P "$runner" || true)
    [ -n "$program" ] && kill -INT "$program" 2>/dev/null || true
    for _ in $(seq 1 300); do
      kill -0 "$runner" 2>/dev/null || break
      sleep 0.1
    done
    kill "$runner" 2>/dev/null || true
    wait "$runner" 2>/dev/null || true
    out=$(cat "$smoke/out")
    rm -rf "$smoke"
  }
  root=$PWD
  ctrl_c_run
  if [ "$started" = no ]; then
    echo "Windows Ctrl-C test: the program did not come up under wine; starting it once more"
    ctrl_c_run
  fi
  if printf '%s' "$out" | grep -q "thanx for using Wexal2!"; then
    echo "Windows Ctrl-C test of build-win/wexal2.exe: ok"
  else
    printf '%s\n' "$out"
    echo "Windows Ctrl-C test of build-win/wexal2.exe: FAILED"
    exit 1
  fi
fi

# The analysers under libFuzzer with AddressSanitizer, for a bounded time
# each, starting from the committed corpus (new inputs go to a scratch
# folder). A crash or an out-of-bounds access fails the run. The seed and
# the number of inputs are fixed, so a run explores the same inputs on every
# machine; the time limit only guards a slow one.
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEXAL2_FUZZ=ON \
  -DWEXAL2_TESTS=OFF -DWEXAL2_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target qw_server_fuzz qw_client_fuzz q2_server_fuzz
fuzz_seconds=${WEXAL2_FUZZ_SECONDS:-60}
fuzz_runs=${WEXAL2_FUZZ_RUNS:-400000}
for target in qw_server qw_client q2_server; do
  scratch=$(mktemp -d)
  mkdir "$scratch/corpus"
  status=0
  ./build-fuzz/${target}_fuzz -seed=1 -runs="$fuzz_runs" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix="$scratch/" \
    "$scratch/corpus" "tests/fuzz/corpus/${target}" >"$scratch/log" 2>&1 || status=$?
  tail -n 12 "$scratch/log"
  if [ "$status" -ne 0 ]; then
    echo "fuzzing $target failed; the input is in $scratch" >&2
    exit "$status"
  fi
  rm -rf "$scratch"
  echo "fuzzing $target: no crash"
done

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
# The real Quake 2 server of the end-to-end tests, built once for both
# runs of the suite; without it those tests skip.
./scripts/build_q2pro.sh build/q2pro
export WEXAL2_Q2PRO_DIR="$PWD/build/q2pro"
ctest --test-dir build --output-on-failure -j "$ctest_jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWEXAL2_SANITIZE=ON -DWEXAL2_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$ctest_jobs"
