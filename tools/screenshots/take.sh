#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshots/notice.png and postid.png under a private X server.
# Usage: tools/screenshots/take.sh BUILD_DIR   (run from the repository root)
set -eu
build=${1:?build directory}
tool="$build/tools/screenshots/niteglaz-screenshots"
out=docs/screenshots
mkdir -p "$out"
display=:91

# Scratch files in a folder of our own, not at names in /tmp that anyone could take first.
scratch=$(mktemp -d)
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done

# The notice: the bottom-right corner of the screen, its edges included.
DISPLAY=$display QT_QPA_PLATFORM=xcb "$tool" notice 4 >"$scratch"/notice.geometry &
tool_pid=$!
sleep 2
DISPLAY=$display import -window root "$scratch"/notice-full.png
wait "$tool_pid"
convert "$scratch"/notice-full.png -crop 360x260+920+540 +repage "$out/notice.png"

# The dialog, with a margin around it.
DISPLAY=$display QT_QPA_PLATFORM=xcb "$tool" postid 4 >"$scratch"/postid.geometry &
tool_pid=$!
sleep 2
DISPLAY=$display import -window root "$scratch"/postid-full.png
wait "$tool_pid"
read -r x y w h <"$scratch"/postid.geometry
convert "$scratch"/postid-full.png -crop "$((w + 40))x$((h + 40))+$((x - 20))+$((y - 20))" +repage \
  "$out/postid.png"
echo "notice at $(cat "$scratch"/notice.geometry); dialog at $x $y $w $h"
