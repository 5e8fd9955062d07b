#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build/fuzz, replays every committed seed corpus, then
# runs each target for a bounded time. Fails on any crash, leak, undefined behaviour, time-out or
# excess memory; the input that failed is left in build/fuzz/artifacts, the target's output in
# build/fuzz/logs. New inputs a run finds go to build/fuzz/corpus, never into the committed seeds.
#
#   IOLINK_FUZZ_SECONDS  time per target in seconds (default 30)
#   IOLINK_FUZZ_ONLY     a regular expression: only the targets whose names match
#   IOLINK_FUZZ_JOBS     targets run side by side, and build jobs (default: the processor count)
#   IOLINK_FUZZ_OPTIMIZE the build's optimisation level (default -O1; -O0 builds in half the time)
#   IOLINK_FUZZ_BUILD    a clang sanitizer build folder whose libFuzzer programs are built already
#                        (the test command's): they are run as they are, with edge coverage only;
#                        the runs' inputs, artifacts and logs go to its folder "fuzzing"
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh fuzz

seconds=${IOLINK_FUZZ_SECONDS:-30}
only=${IOLINK_FUZZ_ONLY:-.}
cpus=$(nproc)
jobs=${IOLINK_FUZZ_JOBS:-$cpus}
if [ -n "${IOLINK_FUZZ_BUILD:-}" ]; then
  build="$(cd "$IOLINK_FUZZ_BUILD" && pwd)"
  if [ ! -s "$build/fuzzers.txt" ]; then
    echo "FAILED $IOLINK_FUZZ_BUILD: no libFuzzer programs there (a clang sanitizer build makes them)"
    exit 1
  fi
  out="$build/fuzzing"
  mkdir -p "$out"
  cp "$build/fuzzers.txt" "$out/fuzzers.txt"
else
  # Absolute, because a target may change its working directory.
  out="$PWD/build/fuzz"
  source scripts/generator.sh
  fresh_for_generator "$out" clang++
  CC=clang CXX=clang++ cmake -S . -B "$out" "${generator[@]}" -DIOLINK_FUZZ=ON -DIOLINK_TESTS=OFF -DCMAKE_BUILD_TYPE= \
    "-DIOLINK_FUZZ_OPTIMIZE=${IOLINK_FUZZ_OPTIMIZE:--O1}" >/dev/null
  cmake --build "$out" -j"$jobs" --target fuzzers
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$out/artifacts" "$out/logs"

# One target: the seeds once each, then the bounded run. Its output goes to its log.
run() {
  local name=$1 program=$2 seeds=$3
  local work="$out/corpus/$name" log="$out/logs/$name.log"
  local options=(-timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 -close_fd_mask=1
                 -artifact_prefix="$out/artifacts/$name-")
  # A dictionary beside the target's sources (fuzz/<target>.dict) lends it the input's words.
  local dictionary
  dictionary="$(dirname "$(dirname "$seeds")")/$name.dict"
  [ -f "$dictionary" ] && options+=(-dict="$dictionary")
  mkdir -p "$work"
  if ! "$program" "${options[@]}" -runs=0 "$seeds" >"$log" 2>&1; then
    echo "FAILED $name: a seed input fails (see $log)"
    tail -n 40 "$log"
    return 1
  fi
  if ! "$program" "${options[@]}" -max_total_time="$seconds" -print_final_stats=1 "$work" "$seeds" >>"$log" 2>&1; then
    echo "FAILED $name (see $log)"
    tail -n 40 "$log"
    return 1
  fi
  echo "ok     $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs in ${seconds}s"
}

failed=0
running=0
while read -r name program seeds; do
  [ -n "$name" ] || continue
  [[ "$name" =~ $only ]] || continue
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run "$name" "$program" "$seeds" &
  running=$((running + 1))
done <"$out/fuzzers.txt"
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done

if [ "$failed" -ne 0 ]; then
  echo "Fuzzing found faults; the inputs are in $out/artifacts."
  exit 1
fi
echo "Every fuzz target ran clean."
