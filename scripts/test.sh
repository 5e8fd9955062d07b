#!/usr/bin/env bash
# Builds and runs the whole test suite: every test under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the threaded suites (label "tsan") under ThreadSanitizer.
# IOLINK_SKIP_TSAN=1 skips the second configuration for a quicker local run. Last, every fuzz target
# replays its seeds and runs for IOLINK_FUZZ_SECONDS (6 here, so that building and running the
# targets stays within about five minutes on two cores; scripts/fuzz.sh alone takes 30);
# IOLINK_SKIP_FUZZ=1 skips that stage.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh
jobs=$(nproc)

cmake -S . -B build/test -DCMAKE_BUILD_TYPE=Debug -DIOLINK_SANITIZE=ON
cmake --build build/test -j"$jobs"
ctest --test-dir build/test --output-on-failure -j"$jobs"

if [ "${IOLINK_SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DIOLINK_TSAN=ON
  cmake --build build/tsan -j"$jobs"
  if ctest --test-dir build/tsan -N -L tsan | grep -q "Total Tests: 0"; then
    echo "No threaded suites to run under ThreadSanitizer."
  else
    ctest --test-dir build/tsan -L tsan --output-on-failure -j"$jobs"
  fi
fi

if [ "${IOLINK_SKIP_FUZZ:-0}" != "1" ]; then
  IOLINK_FUZZ_SECONDS=${IOLINK_FUZZ_SECONDS:-6} bash scripts/fuzz.sh
fi
