#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages through a real install: builds niteglaz and niteglaz-bridge
# from debian/ (dpkg-buildpackage, then lintian --pedantic with no error and no
# warning), installs both into the machine with apt-get, checks the installed
# files, the manual pages and the programs, runs the program once from its menu
# entry's command and purges both again. Needs root (exit 77, a skip, otherwise).
#
#   package_test.sh run WORK_DIR VERSION
#   package_test.sh cleanup WORK_DIR    (what a run left installed, if it was cut short)
#
# The machine is left as it was: the packages an install brings (ours and any
# dependency that was missing) are written down before it, and purged again on
# every way out, by the trap here or, if the run was killed, by the cleanup.
set -euo pipefail
source "$(dirname "$0")/../../scripts/common.sh"

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

mode=$1 work=$2
version=${3:-}
marker=$work/installed-packages
ours=(niteglaz niteglaz-bridge)

[ "$(id -u)" -eq 0 ] || skip "installing a package into the machine needs root"
command -v apt-get >/dev/null && command -v dpkg-query >/dev/null || skip "not a Debian system"

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=600 -y -q --no-install-recommends)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q ' installed$'
}

# Purges what the marker names and removes the marker.
remove_installed() {
  [ -f "$marker" ] || return 0
  local packages=()
  local p
  for p in $(cat "$marker"); do
    installed "$p" && packages+=("$p")
  done
  if [ ${#packages[@]} -gt 0 ]; then
    echo "purging: ${packages[*]}"
    "${apt[@]}" remove --purge "${packages[@]}" >/dev/null
  fi
  rm -f "$marker"
}

# One package test on the machine at a time: other build folders and other
# checkouts install the same packages.
lock_dir=/run/lock
[ -d "$lock_dir" ] && [ -w "$lock_dir" ] || lock_dir=${TMPDIR:-/tmp}
exec 9>>"$lock_dir/niteglaz-package-test.lock"
flock -w 900 9 || fail "another package test holds $lock_dir/niteglaz-package-test.lock"

if [ "$mode" = cleanup ]; then
  remove_installed
  exit 0
fi

remove_installed # left over from a run that was killed
for p in "${ours[@]}"; do
  installed "$p" && skip "$p is installed on this machine already; the test would replace it"
done

rm -rf "$work"
mkdir -p "$work"
pid=
on_exit() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  remove_installed
}
trap on_exit EXIT

build_debs "$work" || fail "the packages did not build, or lintian found an error or a warning"
debs=()
for p in "${ours[@]}"; do
  deb=$(ls "$work/${p}_${version}"_*.deb 2>/dev/null | head -n 1)
  [ -n "$deb" ] || fail "no ${p}_${version}_*.deb in $work"
  debs+=("$deb")
done

# Worked out from the binaries by dpkg-shlibdeps, and the needs declared by hand.
check_depends() {
  local deb=$1 depends need
  shift
  depends=$(dpkg-deb -f "$deb" Depends)
  for need in "$@"; do
    [[ ", $depends," == *", $need"[\ ,]* ]] || fail "$(basename "$deb"): Depends lacks $need: $depends"
  done
}
check_depends "${debs[0]}" libqt6widgets6 libcurl4 libc6 xdg-utils fonts-dejavu-core
check_depends "${debs[1]}" libqt6core6 libcurl4 libpcre2-8-0 libsqlite3-0 libmicrohttpd12 libc6

echo "== install ${debs[*]##*/}"
# Written down before the install, so that a failure halfway still purges it all.
# Only what is new: a dependency that the install upgrades was there before.
for p in $("${apt[@]}" install -s "${debs[@]}" | sed -n 's/^Inst \([^ ]*\).*/\1/p'); do
  installed "$p" || echo "$p"
done >"$marker"
for p in "${ours[@]}"; do
  grep -qx "$p" "$marker" || fail "apt-get would not install $p: $(cat "$marker")"
done
"${apt[@]}" install "${debs[@]}" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }

echo "== installed files"
# package | file
files=(
  "niteglaz|/usr/bin/niteglaz"
  "niteglaz|/usr/bin/niteglaz-launch"
  "niteglaz|/usr/share/applications/niteglaz.desktop"
  "niteglaz|/usr/share/doc/niteglaz/niteglaz-autostart.desktop"
  "niteglaz|/usr/share/doc/niteglaz/copyright"
  "niteglaz|/usr/share/doc/niteglaz/changelog.gz"
  "niteglaz|/usr/share/metainfo/io.github.niteglaz.niteglaz.metainfo.xml"
  "niteglaz|/usr/share/icons/hicolor/scalable/apps/niteglaz.svg"
  "niteglaz|/usr/share/man/man1/niteglaz.1.gz"
  "niteglaz|/usr/share/man/man1/niteglaz-launch.1.gz"
  "niteglaz-bridge|/usr/bin/niteglaz-bridge"
  "niteglaz-bridge|/usr/share/systemd/user/niteglaz-bridge@.service"
  "niteglaz-bridge|/usr/share/doc/niteglaz-bridge/copyright"
  "niteglaz-bridge|/usr/share/man/man1/niteglaz-bridge.1.gz"
)
for entry in "${files[@]}"; do
  p=${entry%%|*} f=${entry#*|}
  dpkg-query -L "$p" | grep -qx "$f" || fail "not in $p: $f"
  [ -f "$f" ] || fail "not installed: $f"
done
desktop-file-validate /usr/share/applications/niteglaz.desktop \
  /usr/share/doc/niteglaz/niteglaz-autostart.desktop || fail "desktop-file-validate"
metainfo=/usr/share/metainfo/io.github.niteglaz.niteglaz.metainfo.xml
out=$(appstreamcli validate --no-net --strict --pedantic "$metainfo" 2>&1) &&
  ! grep -qE '^[EWIP]: ' <<<"$out" || fail "appstreamcli validate --pedantic: $out"
for program in /usr/bin/niteglaz /usr/bin/niteglaz-bridge; do
  if readelf --sections --wide "$program" | grep -qE '\.(debug_|symtab)'; then
    fail "the installed $program is not stripped"
  fi
done
[ "$(/usr/bin/niteglaz --version)" = "niteglaz $version" ] || fail "--version: $(/usr/bin/niteglaz --version)"
[ "$(/usr/bin/niteglaz-bridge --version)" = "niteglaz-bridge $version" ] ||
  fail "niteglaz-bridge --version: $(/usr/bin/niteglaz-bridge --version)"
/usr/bin/niteglaz-bridge --help | grep -q '^Report problems at https\?://' ||
  fail "niteglaz-bridge --help names no address for problems"
for page in niteglaz niteglaz-launch niteglaz-bridge; do
  MANWIDTH=80 man "$page" 2>"$work/man.err" | grep -q "^NAME" || fail "man $page: $(cat "$work/man.err")"
done
MANWIDTH=80 man niteglaz-bridge | grep -q "^CONFIGURATION FILE" || fail "man niteglaz-bridge has no CONFIGURATION FILE"

echo "== run the installed program"
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/niteglaz.desktop)
[ "$exec_line" = /usr/bin/niteglaz-launch ] || fail "menu entry runs '$exec_line'"
# A home of its own: the program's data folder and Qt's font cache land there.
home=$work/home
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
  "$exec_line" >"$work/program.log" 2>&1 &
pid=$!
data=$home/.local/share/niteglaz
for _ in $(seq 200); do
  [ -f "$data/setup.dat" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
[ -f "$data/setup.dat" ] || { cat "$work/program.log"; fail "the program made no setup.dat in $data"; }
sleep 0.3 # past start-up, into its event loop
kill -TERM "$pid"
for _ in $(seq 200); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program did not end within 20 s of SIGTERM"
rc=0
wait "$pid" || rc=$?
pid=
[ "$rc" -eq 0 ] || { cat "$work/program.log"; fail "exit code $rc after SIGTERM"; }
[ -f "$data/posts.dat" ] || fail "no posts.dat saved at exit"
[ "$(stat -c %a "$data")" = 700 ] || fail "data folder mode $(stat -c %a "$data")"

echo "== purge"
remove_installed
trap - EXIT
# Purged, not only removed: no configuration left ("config-files").
for p in "${ours[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ -z "$status" ] || [ "$status" = not-installed ] || fail "$p is $status after the purge"
done
for entry in "${files[@]}"; do
  f=${entry#*|}
  [ ! -e "$f" ] || fail "left behind: $f"
done
rm -rf "$work"
echo "packages built, lintian-clean, installed, run and purged"
