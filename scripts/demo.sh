#!/usr/bin/env bash
# Builds the system and runs the demo: the test frame application loads the IO-Link DTM the way a
# frame does and drives it through the whole road on a simulated master on a pseudo-terminal,
# found through a fake sysfs tree like a plugged one. Arguments go to iolink_frame (--quiet, ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOLINK_TESTS=OFF > /dev/null
cmake --build build/demo -j"$(nproc)" --target iolink_frame > /dev/null
mkdir -p build/demo/run
cd build/demo/run
exec ../tools/iolink_frame "$@"
