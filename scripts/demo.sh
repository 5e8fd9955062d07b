#!/usr/bin/env bash
# Builds the system and runs the demo: a simulated master on a pseudo-terminal, found through a
# fake sysfs tree and driven through the master library as the communication DTM drives it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOLINK_TESTS=OFF > /dev/null
cmake --build build/demo -j"$(nproc)" --target iolink_demo > /dev/null
mkdir -p build/demo/run
cd build/demo/run
exec ../tools/iolink_demo "$@"
