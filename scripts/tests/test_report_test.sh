#!/usr/bin/env bash
# The test command's closing report: a CTest run with tests that fail in different ways must come
# back as one line per failed test, each with the reason its output gives, and counted.
#   test_report_test.sh <scripts/test.sh>
set -uo pipefail
script=$1
scratch=$(mktemp -d "${TMPDIR:-/tmp}/test-report-XXXXXX") || exit 1
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$scratch/project"
cat >"$scratch/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(report NONE)
enable_testing()
add_test(NAME Passing COMMAND true)
add_test(NAME Suite.Expectation COMMAND sh -c "echo '[ RUN ] x'; echo '/src/x.cpp:3: Failure'; echo; echo 'Expected equality of these values:'; exit 1")
add_test(NAME Sanitized COMMAND sh -c "echo noise; echo '==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1'; echo more; exit 1")
add_test(NAME Hanging COMMAND sleep 30)
set_tests_properties(Hanging PROPERTIES TIMEOUT 1)
CMAKE
cmake -S "$scratch/project" -B "$scratch/build" >/dev/null || exit 1

# The report's own functions, as the test command defines them.
eval "$(sed -n '/^reason_in()/,/^}/p; /^run_ctest()/,/^}/p; /^note_ctest()/,/^}/p' "$script")"
logs="$scratch/logs"
mkdir -p "$logs"
jobs=2
failures=()
passed=0
failed=0
run_ctest stage "$scratch/build" >/dev/null
status=$?

fail=0
expect() {
  local wanted=$1
  for line in "${failures[@]}"; do
    [ "$line" = "$wanted" ] && return
  done
  echo "missing from the report: $wanted"
  fail=1
}
[ "$status" -ne 0 ] || { echo "a failed run answered 0"; fail=1; }
[ "$passed" -eq 1 ] && [ "$failed" -eq 3 ] || { echo "counted $passed passed, $failed failed; not 1 and 3"; fail=1; }
[ "${#failures[@]}" -eq 3 ] || { echo "${#failures[@]} lines, not 3"; fail=1; }
expect "stage: Suite.Expectation (Failed) - /src/x.cpp:3: Failure Expected equality of these values:"
expect "stage: Sanitized (Failed) - ==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1"
expect "stage: Hanging (Timeout) - no output; ctest says Timeout"
if [ "$fail" -ne 0 ]; then
  printf 'the report:\n'
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "the report names every failed test with its reason"
