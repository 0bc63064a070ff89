#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes docs/screenshots/notice.png and postid.png under a private X server.
# Usage: tools/screenshots/take.sh BUILD_DIR   (run from the repository root)
set -eu
build=${1:?build directory}
tool="$build/tools/screenshots/niteglaz-screenshots"
out=docs/screenshots
mkdir -p "$out"

# Scratch files in a folder of our own, not at names in /tmp that anyone could take first.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A 1280x800 screen without a tray: the crops below are its corner and its middle.
# The assignment fails the script when the desktop does not start; an eval of
# its output alone would not, and the shots would go to the user's own screen.
desktop=$(scripts/desktop start x11 --no-tray)
eval "$desktop"
trap 'scripts/desktop stop "$NITEGLAZ_DESKTOP" || true; rm -rf "$scratch"' EXIT
display=$DISPLAY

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
