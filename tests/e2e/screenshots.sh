#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's pictures with the real program on a private X server:
# docs/screenshots/main-window.png, tray.png and notice-new-reply.png.
# Usage: tests/e2e/screenshots.sh BUILD_DIR
# Needs xvfb, trayer, xdotool, x11-utils, xdg-utils and imagemagick.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)"
cmake --build "$build" -j4 --target desktop_tests
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
NITEGLAZ_SCREENSHOTS="$root/docs/screenshots" \
  "$build/tests/e2e/desktop_tests" --gtest_filter=DesktopRun.Screenshots | tee "$log"
# A skipped run took no pictures.
if grep -q '\[  SKIPPED \]' "$log"; then exit 1; fi
ls -l "$root/docs/screenshots"
