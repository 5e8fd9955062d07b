#!/usr/bin/env bash
# Runs one test program twice at the same time, in the same temporary directory, as two checkouts
# testing on one machine would; both copies must pass. Each copy's output is shown when it fails.
#   run_twice_at_once.sh <program> [arguments...]
set -u
logs=$(mktemp -d "${TMPDIR:-/tmp}/run-twice-XXXXXX") || exit 1
"$@" >"$logs/first.log" 2>&1 &
first=$!
"$@" >"$logs/second.log" 2>&1 &
second=$!
status=0
for copy in first second; do
  if ! wait "${!copy}"; then
    echo "the $copy copy failed:"
    cat "$logs/$copy.log"
    status=1
  fi
done
[ "$status" -eq 0 ] && grep -h "PASSED\|tests ran" "$logs/first.log" "$logs/second.log"
rm -rf "$logs"
exit "$status"
