#!/usr/bin/env bash
# Runs a command against an X server of its own: a new Xvfb on a display number it picks itself
# (-displayfd), so that window tests may run side by side. Where there is no Xvfb, the command
# runs on Qt's offscreen platform instead. The server ends with the command.
set -euo pipefail
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with-xvfb: no Xvfb here, running on the offscreen platform" >&2
  exec env QT_QPA_PLATFORM=offscreen "$@"
fi
fifo_dir=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX")
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo_dir/display" 2>"$fifo_dir/log" &
server=$!
cleanup() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$fifo_dir"
}
trap cleanup EXIT
read -r -t 30 display <"$fifo_dir/display" || { echo "with-xvfb: Xvfb did not start" >&2; cat "$fifo_dir/log" >&2; exit 1; }
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
