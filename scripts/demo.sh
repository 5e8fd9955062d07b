#!/usr/bin/env bash
# Builds the system and runs the demo: the test frame application loads the IO-Link DTM the way a
# frame does and drives it through the whole road on a simulated master on a pseudo-terminal,
# found through a fake sysfs tree like a plugged one. Arguments go to iolink_frame (--quiet, ...);
# --ui opens the frame window instead.
# Each stage prints one line with how long it took; the build shows its progress as it goes, and
# its whole output is kept in build/demo/build.log.
set -euo pipefail
cd "$(dirname "$0")/.."

now() { date +%s%N; }
took() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.1f s", (e - s) / 1e9 }'; }
log=build/demo/build.log
mkdir -p build/demo
: >"$log"

# Runs one stage: its title, then "done in ..." or its log's end and the exit.
stage() {
  local title=$1
  shift
  local start
  start=$(now)
  printf '%s ... ' "$title"
  if "$@" >>"$log" 2>&1; then
    echo "done in $(took "$start")"
  else
    echo "failed after $(took "$start"); the end of $log:"
    tail -n 30 "$log"
    exit 1
  fi
}

# The build's percentage, rising only, on one line that is rewritten on a terminal and a line per
# tenth elsewhere.
progress() {
  local tty=0 last=-1 shown=-10 line percent
  [ -t 1 ] && tty=1
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    [[ "$line" =~ ^\[\ *([0-9]+)%\] ]] || continue
    percent=${BASH_REMATCH[1]}
    [ "$percent" -gt "$last" ] || continue
    last=$percent
    if [ "$tty" -eq 1 ]; then
      printf '\rBuilding the frame, the DTM and the master library ... %3d%%' "$percent"
    elif [ "$percent" -ge $((shown + 10)) ]; then
      shown=$percent
      printf 'Building ... %d%%\n' "$percent"
    fi
  done
}

stage "Installing what the build needs" bash scripts/ensure-deps.sh demo
stage "Configuring build/demo" cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOLINK_TESTS=OFF

start=$(now)
[ -t 1 ] || echo "Building the frame, the DTM and the master library (-j$(nproc))"
if cmake --build build/demo -j"$(nproc)" --target iolink_frame 2>&1 | progress; then
  [ -t 1 ] && printf '\rBuilding the frame, the DTM and the master library ... '
  echo "done in $(took "$start")"
else
  [ -t 1 ] && echo
  echo "The build failed after $(took "$start"); the end of $log:"
  tail -n 30 "$log"
  exit 1
fi
echo

for argument in "$@"; do
  if [ "$argument" = --ui ] && [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "--ui opens a window, and there is no display; under a virtual one: xvfb-run -a bash scripts/demo.sh --ui ..." >&2
    exit 2
  fi
done
exec build/demo/tools/iolink_frame "$@"
