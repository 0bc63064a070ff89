#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package through a real install: builds the .deb from this build
# folder, installs it into the machine with apt-get, checks the installed files,
# runs the installed program once from its menu entry's command and removes the
# package again. Needs root (exit 77, a skip, otherwise).
#
#   package_test.sh run CPACK BUILD_DIR WORK_DIR VERSION
#   package_test.sh cleanup WORK_DIR    (what a run left installed, if it was cut short)
#
# The machine is left as it was: the packages an install brings (the package and
# any dependency that was missing) are written down before it, and removed again
# on every way out, by the trap here or, if the run was killed, by the cleanup.
set -euo pipefail

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

mode=$1
if [ "$mode" = run ]; then
  cpack=$2 build_dir=$3 work=$4 version=$5
else
  work=$2
fi
marker=$work/installed-packages

[ "$(id -u)" -eq 0 ] || skip "installing a package into the machine needs root"
command -v apt-get >/dev/null && command -v dpkg-query >/dev/null || skip "not a Debian system"

# One package test at a time on a machine: another build's run would install,
# check and purge the same package names under this one.
exec 9>/tmp/niteglaz-package-test.lock
flock 9

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=600 -y -q --no-install-recommends)

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q ' installed$'
}

# Removes what the marker names and the marker itself.
remove_installed() {
  [ -f "$marker" ] || return 0
  local packages=()
  local p
  for p in $(cat "$marker"); do
    installed "$p" && packages+=("$p")
  done
  if [ ${#packages[@]} -gt 0 ]; then
    echo "removing: ${packages[*]}"
    "${apt[@]}" remove --purge "${packages[@]}" >/dev/null
  fi
  rm -f "$marker"
}

# One package test on the machine at a time: other build folders and other
# checkouts install the same package.
lock_dir=/run/lock
[ -d "$lock_dir" ] && [ -w "$lock_dir" ] || lock_dir=${TMPDIR:-/tmp}
exec 9>>"$lock_dir/niteglaz-package-test.lock"
flock -w 900 9 || fail "another package test holds $lock_dir/niteglaz-package-test.lock"

if [ "$mode" = cleanup ]; then
  remove_installed
  exit 0
fi

remove_installed # left over from a run that was killed
installed niteglaz && skip "niteglaz is installed on this machine already; the test would replace it"

rm -rf "$work"
mkdir -p "$work"
pid=
on_exit() {
  [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true
  remove_installed
}
trap on_exit EXIT

echo "== build the package"
"$cpack" -G DEB -B "$work/deb" --config "$build_dir/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/deb/niteglaz_"$version"_*.deb)
[ -f "${debs[0]}" ] || fail "no niteglaz_${version}_*.deb in $work/deb"
deb=${debs[0]}

# Worked out from the binary (a cpack without dpkg-shlibdeps leaves them out
# silently), and the needs declared by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for need in libqt6widgets6 libcurl4 libc6 xdg-utils fonts-dejavu-core; do
  [[ ", $depends," == *", $need"[\ ,]* ]] || fail "Depends lacks $need: $depends"
done

echo "== install $(basename "$deb")"
# Written down before the install, so that a failure halfway still removes it all.
# Only what is new: a dependency that the install upgrades was there before.
for p in $("${apt[@]}" install -s "$deb" | sed -n 's/^Inst \([^ ]*\).*/\1/p'); do
  installed "$p" || echo "$p"
done >"$marker"
grep -qx niteglaz "$marker" || fail "apt-get would not install the package: $(cat "$marker")"
"${apt[@]}" install "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt-get install"; }
installed niteglaz || fail "not installed after apt-get install"

echo "== installed files"
for f in /usr/bin/niteglaz /usr/bin/niteglaz-launch /usr/share/applications/niteglaz.desktop \
  /usr/share/doc/niteglaz/niteglaz-autostart.desktop \
  /usr/share/metainfo/io.github.niteglaz.niteglaz.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/niteglaz.svg; do
  dpkg-query -L niteglaz | grep -qx "$f" || fail "not in the package: $f"
  [ -f "$f" ] || fail "not installed: $f"
done
desktop-file-validate /usr/share/applications/niteglaz.desktop \
  /usr/share/doc/niteglaz/niteglaz-autostart.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net --strict /usr/share/metainfo/io.github.niteglaz.niteglaz.metainfo.xml ||
  fail "appstreamcli validate"
if readelf --sections --wide /usr/bin/niteglaz | grep -qE '\.(debug_|symtab)'; then
  fail "the installed program is not stripped"
fi
[ "$(/usr/bin/niteglaz --version)" = "niteglaz $version" ] || fail "--version: $(/usr/bin/niteglaz --version)"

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

echo "== remove"
remove_installed
trap - EXIT
installed niteglaz && fail "still installed after removal"
for f in /usr/bin/niteglaz /usr/bin/niteglaz-launch /usr/share/applications/niteglaz.desktop; do
  [ ! -e "$f" ] || fail "left behind: $f"
done
rm -rf "$work"
echo "package installed, run and removed"
