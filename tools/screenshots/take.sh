#!/bin/sh
# Takes docs/screenshots/notice.png and postid.png under a private X server.
# Usage: tools/screenshots/take.sh BUILD_DIR   (run from the repository root)
set -eu
build=${1:?build directory}
tool="$build/tools/screenshots/niteglaz-screenshots"
out=docs/screenshots
mkdir -p "$out"
display=:91

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

# The notice: the bottom-right corner of the screen, its edges included.
DISPLAY=$display QT_QPA_PLATFORM=xcb "$tool" notice 4 >/tmp/niteglaz-notice.geometry &
tool_pid=$!
sleep 2
DISPLAY=$display import -window root /tmp/niteglaz-notice-full.png
wait "$tool_pid"
convert /tmp/niteglaz-notice-full.png -crop 360x260+920+540 +repage "$out/notice.png"

# The dialog, with a margin around it.
DISPLAY=$display QT_QPA_PLATFORM=xcb "$tool" postid 4 >/tmp/niteglaz-postid.geometry &
tool_pid=$!
sleep 2
DISPLAY=$display import -window root /tmp/niteglaz-postid-full.png
wait "$tool_pid"
read -r x y w h </tmp/niteglaz-postid.geometry
convert /tmp/niteglaz-postid-full.png -crop "$((w + 40))x$((h + 40))+$((x - 20))+$((y - 20))" +repage \
  "$out/postid.png"
echo "notice at $(cat /tmp/niteglaz-notice.geometry); dialog at $x $y $w $h"
