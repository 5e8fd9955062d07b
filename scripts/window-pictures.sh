#!/usr/bin/env bash
# Makes the README's pictures of the frame window: builds the frame (build/demo, as the demo does)
# and writes one picture per page into docs/pictures/, each taken by iolink_frame --ui --screenshot
# on a simulated master, under a private X server when there is no display; the English pages and
# the same pages in German.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/ensure-deps.sh demo >/dev/null
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOLINK_TESTS=OFF >/dev/null
cmake --build build/demo -j"$(nproc)" --target iolink_frame >/dev/null

run=()
[ -n "${DISPLAY:-}" ] || run=(xvfb-run -a -s "-screen 0 1280x1024x24")
mkdir -p docs/pictures
# file, function, page (its text, or its node's key), language (en when none is given)
while read -r file function page language; do
  "${run[@]}" build/demo/tools/iolink_frame --ui --language "${language:-en}" --function "$function" \
    --page "${page//_/ }" --screenshot "docs/pictures/$file.png" >/dev/null
  echo "docs/pictures/$file.png"
done <<'PAGES'
window-general ExpertMode General
window-device-information ExpertMode Device_Info
window-process-data ExpertMode IO-Link_Data
window-parameters ExpertMode IO-Link_Parameter
window-about About About
window-general-de ExpertMode K1 de
window-device-information-de ExpertMode K2 de
window-process-data-de ExpertMode K3 de
window-parameters-de ExpertMode K4 de
window-data-storage-de ExpertMode K5 de
window-sio-configuration-de ExpertMode K6 de
window-about-de About K7 de
PAGES
