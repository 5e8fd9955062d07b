#!/usr/bin/env bash
# Builds and runs the whole test suite in four stages: every test under AddressSanitizer and
# UndefinedBehaviorSanitizer; the end-to-end and window suites (labels "e2e" and "window") once
# more in a plain optimised build, the demo's RelWithDebInfo, whose speed shows the waits by
# guessed time and the races that the slower sanitizer builds hide; the threaded suites (label
# "tsan") under ThreadSanitizer; and last every fuzz target, whose libFuzzer program the first
# stage's build made, which replays its seeds and runs for IOLINK_FUZZ_SECONDS (6 here, about a
# minute and a half on two cores; scripts/fuzz.sh alone builds its own and takes 30).
# IOLINK_SKIP_PLAIN=1, IOLINK_SKIP_TSAN=1 and IOLINK_SKIP_FUZZ=1 skip those stages. The master
# library's torture test runs in its mode with repeated and foreign frames under the first stage,
# and in its strict mode (TESSIVO_TORTURE_STRICT) in the plain and ThreadSanitizer stages; a
# ThreadSanitizer report fails its test (the sanitizer's exit code, 66).
#
# A stage that fails does not stop the later ones. The end of the output names every failed test
# with a one-line reason, and the command exits non-zero when anything failed.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh test || exit 1
jobs=$(nproc)
logs=build/test-logs

# The build folders take about 5 GB; a full disk shows up later only as a compiler's
# "No space left on device", so say it first.
free_kb=$(df -Pk . | awk 'NR == 2 { print $4 }')
if [ -n "$free_kb" ] && [ "$free_kb" -lt 6000000 ]; then
  echo "warning: only $((free_kb / 1024)) MiB free here; the builds need about 5 GB" >&2
fi
mkdir -p "$logs"
rm -f "$logs"/*.log

failures=() # one line each: "<stage>: <what> - <reason>"
passed=0
failed=0

# The first line of a log that says why it failed: a sanitizer's report, a test's failed
# expectation, a compiler's error; else its last line.
reason_in() {
  awk '
    /ERROR: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|WARNING: ThreadSanitizer|runtime error:/ && !r { r = $0 }
    /: Failure$/ && !f { f = $0; getline; while ($0 ~ /^[ \t]*$/ && (getline) > 0) {}; f = f " " $0 }
    /error:|Error [0-9]+$|CMake Error/ && !e { e = $0 }
    NF { last = $0 }
    END { print (r ? r : (f ? f : (e ? e : last))) }' "$1" | sed 's/^[[:space:]]*//' | cut -c1-220
}

source scripts/generator.sh

# Configures and builds one folder (only the targets in $targets when it is set, with clang when
# $clang is 1, for a sanitizer build); a failure is noted with the compiler's first complaint.
targets=""
clang=0
build() {
  local stage=$1 dir=$2
  shift 2
  local log="$logs/$stage-build.log"
  local start=$SECONDS
  echo "== $stage: building $dir"
  local compilers=()
  if [ "$clang" = 1 ]; then
    fresh_for_generator "$dir" clang++
    # Line tables are all a sanitizer's report reads; full debug information costs a sixth more
    # compile time.
    compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
               -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only)
  else
    fresh_for_generator "$dir"
  fi
  if ! cmake -S . -B "$dir" "${generator[@]}" "${compilers[@]}" "$@" >"$log" 2>&1; then
    tail -n 40 "$log"
    failures+=("$stage: the configuration of $dir - $(reason_in "$log")")
    failed=$((failed + 1))
    return 1
  fi
  local only=() target
  for target in $targets; do
    only+=(--target "$target")
  done
  if cmake --build "$dir" -j"$jobs" "${only[@]}" >>"$log" 2>&1; then
    echo "== $stage: built $dir in $((SECONDS - start)) s"
    return 0
  fi
  tail -n 40 "$log"
  failures+=("$stage: the build of $dir - $(reason_in "$log")")
  failed=$((failed + 1))
  return 1
}

# Runs CTest in one folder; each failed test is noted with the reason its output gives.
run_ctest() {
  local stage=$1 dir=$2
  shift 2
  local log="$logs/$stage-ctest.log"
  echo "== $stage: running the tests in $dir"
  ctest --test-dir "$dir" --output-on-failure -j"$jobs" "$@" 2>&1 | tee "$log"
  note_ctest "$stage" "${PIPESTATUS[0]}"
}

# Counts the tests of a CTest run whose output is in $logs/<stage>-ctest.log and that ended with
# `status`; each failed test is noted with the reason its output gives.
note_ctest() {
  local stage=$1 status=$2
  local log="$logs/$stage-ctest.log"
  local counts
  counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -n "$counts" ]; then
    local bad total
    bad=$(echo "$counts" | awk '{print $1}')
    total=$(echo "$counts" | awk '{print $NF}')
    passed=$((passed + total - bad))
    failed=$((failed + bad))
  fi
  [ "$status" -eq 0 ] && return 0
  local names
  names=$(awk '/The following tests FAILED:/ { on = 1; next } on && /^[ \t]+[0-9]+ - / { print }' "$log")
  if [ -z "$names" ]; then
    failures+=("$stage: ctest - $(reason_in "$log")")
    [ -n "$counts" ] || failed=$((failed + 1))
    return 1
  fi
  while IFS= read -r line; do
    local number name verdict block
    number=$(echo "$line" | awk '{print $1}')
    name=$(echo "$line" | sed -E 's/^[[:space:]]*[0-9]+ - (.*) \(([^)]*)\)[[:space:]]*$/\1/')
    verdict=$(echo "$line" | sed -E 's/.*\(([^)]*)\)[[:space:]]*$/\1/')
    # The test's own output stands between its result line and the next test's.
    block="$logs/$stage-test-$number.log"
    awk -v n="$number" '
      $0 ~ ("Test +#" n ": ") { on = 1; next }
      on && /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { exit }
      on && /^The following tests FAILED:|tests passed, [0-9]+ tests? failed out of/ { exit }
      on { print }' "$log" >"$block"
    local why
    why=$(reason_in "$block")
    [ -n "$why" ] || why="no output; ctest says $verdict"
    failures+=("$stage: $name ($verdict) - $why")
  done <<<"$names"
  return 1
}

# The sanitizer builds use clang, which compiles these sources at -O0 in about two thirds of the
# time g++ takes (most of the command's time is building); the plain stage keeps g++, the demo's
# compiler, so the libraries and programs are built by both.
clang=1
asan_built=0
if build asan build/test -DCMAKE_BUILD_TYPE=Debug -DIOLINK_SANITIZE=ON; then
  asan_built=1
  run_ctest asan build/test
fi
clang=0

if [ "${IOLINK_SKIP_PLAIN:-0}" != "1" ]; then
  # The programs the end-to-end and window suites run, with the modules they load
  # (tests_<label>: every program that a test of the label needs).
  targets="tests_e2e tests_window"
  # Line tables are enough for a failure's stack; full debug information costs g++ a quarter more.
  if build plain build/rel -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"; then
    # The measurements on the real clock (label "realtime") mostly wait: they run one after the
    # other beside the stage's other tests, which keep the processors busy meanwhile.
    echo "== plain: the tests on the real clock run beside the others"
    ctest --test-dir build/rel --output-on-failure -j1 -L realtime >"$logs/plain-real-time-ctest.log" 2>&1 &
    real_time=$!
    TESSIVO_TORTURE_STRICT=1 run_ctest plain build/rel -L "e2e|window" -LE realtime
    wait "$real_time"
    real_time_status=$?
    echo "== plain: the tests on the real clock"
    cat "$logs/plain-real-time-ctest.log"
    note_ctest plain-real-time "$real_time_status"
  fi
  targets=""
fi

if [ "${IOLINK_SKIP_TSAN:-0}" != "1" ]; then
  # Only the threaded suites run here, so only they are built.
  targets="tests_tsan"
  clang=1
  if build tsan build/tsan -DCMAKE_BUILD_TYPE=Debug -DIOLINK_TSAN=ON; then
    if ctest --test-dir build/tsan -N -L tsan | grep -q "Total Tests: 0"; then
      echo "No threaded suites to run under ThreadSanitizer."
    else
      TESSIVO_TORTURE_STRICT=1 TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}exitcode=66" run_ctest tsan build/tsan -L tsan
    fi
  fi
  targets=""
  clang=0
fi

if [ "${IOLINK_SKIP_FUZZ:-0}" != "1" ] && [ "$asan_built" != 1 ]; then
  echo "== fuzz: not run, its programs come with the ASan build, which failed"
elif [ "${IOLINK_SKIP_FUZZ:-0}" != "1" ]; then
  echo "== fuzz: every target for ${IOLINK_FUZZ_SECONDS:-6} seconds"
  fuzz_start=$SECONDS
  # Six seconds a target are a smoke run: the sanitizer build's libFuzzer programs serve it, so no
  # third build of the libraries is made for it (scripts/fuzz.sh alone makes one, with comparison
  # tracing too).
  IOLINK_FUZZ_SECONDS=${IOLINK_FUZZ_SECONDS:-6} IOLINK_FUZZ_BUILD=build/test \
    bash scripts/fuzz.sh 2>&1 | tee "$logs/fuzz.log"
  fuzz_status=${PIPESTATUS[0]}
  echo "== fuzz: ran in $((SECONDS - fuzz_start)) s"
  passed=$((passed + $(grep -c '^ok ' "$logs/fuzz.log")))
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    failed=$((failed + 1))
    failures+=("fuzz: ${line#FAILED }")
  done < <(grep '^FAILED ' "$logs/fuzz.log")
  if [ "$fuzz_status" -ne 0 ] && ! grep -q '^FAILED ' "$logs/fuzz.log"; then
    failures+=("fuzz: scripts/fuzz.sh - $(reason_in "$logs/fuzz.log")")
  fi
fi

echo
echo "Took $((SECONDS / 60)) min $((SECONDS % 60)) s."
if [ ${#failures[@]} -eq 0 ]; then
  echo "Every stage passed."
  echo "Summary: $passed passed, $failed failed"
  exit 0
fi
echo "What failed (logs in $logs/):"
for line in "${failures[@]}"; do
  echo "  $line"
done
echo "Summary: $passed passed, $failed failed"
exit 1
