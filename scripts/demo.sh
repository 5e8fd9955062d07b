#!/usr/bin/env bash
# Builds the system and runs the demo on the built-in simulated master.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/ensure-deps.sh
echo "The demo needs the complete master library and the simulated master, which are not built yet."
echo "Run 'bash scripts/test.sh' for the test suite."
