#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/desktop: each desktop answers where its lines point, and nothing of
# it is left once it is stopped, by `stop` or by a signal.
# Usage: desktop_script_test.sh SCRIPT x11|wayland|signal
# Exits 77 (skipped) when the desktop's programs are not installed.
# The checks run their commands through eval and through functions:
# shellcheck disable=SC2016,SC2317
set -euo pipefail
script=$1
case=$2

need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "not installed: $tool"; exit 77; }
  done
}

failed=0
check() {
  local what=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failed=1
  fi
}

# PID and every process below it.
family() {
  local child
  echo "$1"
  for child in $(pgrep -P "$1" || true); do family "$child"; done
}

# Whether PID is a process that has not ended (a zombie has).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# The desktop's processes, found before it is stopped: the one that runs it
# and all that it started.
desktop_pids=()
note_pids() {
  mapfile -t desktop_pids < <(family "$(cat "$NITEGLAZ_DESKTOP/supervisor.pid")")
  # At least the one that runs it and its server.
  check "its processes are found (${#desktop_pids[@]})" test "${#desktop_pids[@]}" -ge 2
}

# Every process noted has ended, and the desktop's folder is gone. (Whether
# its display still answers says nothing: another server may take the number.)
check_gone() {
  local dir=$1 pid left=''
  for _ in $(seq 100); do
    left=''
    for pid in "${desktop_pids[@]}"; do alive "$pid" && left+=" $pid"; done
    [ -z "$left" ] && break
    sleep 0.1
  done
  check "none of its processes is left${left:+ (left:$left)}" test -z "$left"
  check "its folder is gone" test ! -e "$dir"
}

tray_panel() { xdotool search --class trayer; }

case $case in
  x11)
    need Xvfb trayer xdotool xdpyinfo
    eval "$("$script" start x11 --size 1024x768)"
    dir=$NITEGLAZ_DESKTOP
    check "the X server answers on $DISPLAY" xdpyinfo
    check "its screen is the size asked for" eval 'xdpyinfo | grep "dimensions: *1024x768 "'
    check "the tray host is up" tray_panel
    check "the toolkit is told to use it" test "$QT_QPA_PLATFORM" = xcb
    note_pids
    "$script" stop
    check_gone "$dir"
    ;;
  signal)
    need Xvfb trayer xdotool xdpyinfo
    # In the foreground: the lines, then the desktop until a signal.
    out=$(mktemp)
    trap 'rm -f "$out"' EXIT
    setsid "$script" x11 --no-tray >"$out" 2>&1 &
    supervisor=$!
    for _ in $(seq 300); do grep -q '^# ready$' "$out" && break; sleep 0.1; done
    eval "$(grep -E '^(export|unset) ' "$out")"
    dir=$NITEGLAZ_DESKTOP
    check "the X server answers on $DISPLAY" xdpyinfo
    check "no tray host was asked for" eval '! tray_panel'
    note_pids
    kill -TERM "$supervisor"
    for _ in $(seq 100); do kill -0 "$supervisor" 2>/dev/null || break; sleep 0.1; done
    check "SIGTERM ends it" eval '! kill -0 "$supervisor"'
    check_gone "$dir"
    ;;
  wayland)
    need sway swaybar swaymsg Xwayland dbus-daemon busctl xdpyinfo unshare
    eval "$("$script" start wayland)"
    dir=$NITEGLAZ_DESKTOP
    # shellcheck disable=SC2086  # a command and its arguments
    as_user() { $NITEGLAZ_DESKTOP_AS_USER "$@"; }
    check "the runtime folder is its own, for its user only" \
      eval '[ "$(stat -c %a "$XDG_RUNTIME_DIR")" = 700 ] && [[ $XDG_RUNTIME_DIR == "$dir"/* ]]'
    check "the compositor answers" as_user swaymsg -t get_outputs
    check "its output is headless, 1280x1024" \
      eval 'as_user swaymsg -t get_outputs | grep "\"width\": 1280"'
    check "XWayland answers on $DISPLAY" xdpyinfo
    check "swaybar is the tray host on its own bus" eval \
      'as_user busctl --address="$DBUS_SESSION_BUS_ADDRESS" get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered | grep true'
    check "the toolkit chooses for itself" test -z "${QT_QPA_PLATFORM:-}"
    note_pids
    "$script" stop
    check_gone "$dir"
    ;;
  *)
    echo "usage: $0 SCRIPT x11|wayland|signal" >&2
    exit 2
    ;;
esac
exit "$failed"
