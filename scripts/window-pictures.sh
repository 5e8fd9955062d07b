#!/usr/bin/env bash
# Makes the README's pictures of the frame window, each time the same way: builds the frame
# (build/demo, as the demo does) and writes one picture per page into docs/pictures/, each taken by
# iolink_frame --ui --screenshot on a simulated master once the page has settled, under a private X
# server when there is no display; the English pages and the same pages in German. The data-storage
# page is shown after a whole round trip (upload, save to file, load it back, download), which the
# window test drives with mouse and keyboard; its picture comes from that test, built in
# build/pictures.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
bash scripts/ensure-deps.sh test >/dev/null
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOLINK_TESTS=OFF >/dev/null
cmake --build build/demo -j"$jobs" --target iolink_frame >/dev/null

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

cmake -S . -B build/pictures -DCMAKE_BUILD_TYPE=RelWithDebInfo -DIOLINK_TESTS=ON >/dev/null
cmake --build build/pictures -j"$jobs" --target frame_window_tests >/dev/null
rm -f build/pictures/window-pictures/data-storage.png
bash scripts/with-xvfb.sh build/pictures/frame_window_tests \
  --gtest_filter=FrameWindowTest.TheDataStoragePageMakesTheWholeRoundTrip >/dev/null
cp build/pictures/window-pictures/data-storage.png docs/pictures/window-data-storage.png
echo "docs/pictures/window-data-storage.png"
