# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by scripts/run, scripts/test and scripts/bench: install what is missing, build.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the project builds, tests and demonstrates with. The checker
# bridge serves through libmicrohttpd, reads JSON, runs the page rules' expressions
# and keeps its Discourse state in SQLite; the fault tests use a seccomp filter. The
# manual pages are written in scdoc.
PACKAGES_BUILD=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libxcb1-dev libxcb-render0-dev
  libcurl4-openssl-dev libcpp-httplib-dev libmicrohttpd-dev nlohmann-json3-dev libpcre2-dev
  libgtest-dev libgmock-dev libbenchmark-dev libseccomp-dev libsqlite3-dev fonts-dejavu-core fontconfig
  xdg-utils scdoc)
# A private X server with a tray host (scripts/desktop x11); then what the
# desktop tests and the screenshots add (a window manager for the screens test).
PACKAGES_XVFB=(xvfb trayer xdotool x11-utils)
PACKAGES_DESKTOP=("${PACKAGES_XVFB[@]}" openbox x11-xserver-utils imagemagick desktop-file-utils
  appstream libglib2.0-bin)
# What the Debian packages are built and checked with (debian/), besides the
# Build-Depends that PACKAGES_BUILD holds: the tools of the install checks that the
# package build's tests run; man shows an installed page.
PACKAGES_PACKAGE=(dpkg-dev debhelper lintian man-db desktop-file-utils appstream libglib2.0-bin)
# A headless Wayland session for the end-to-end test: compositor, XWayland, the
# bar as tray host, a notification server, screenshots, the session bus and its
# tools (busctl is systemd's, as is systemd-analyze, which checks the bridge's
# user unit), Qt's Wayland platform, and what our pointer client is built from.
PACKAGES_WAYLAND=(sway xwayland mako-notifier grim dbus-daemon dbus-bin systemd qt6-wayland
  libwayland-dev libwayland-bin)
# clang with its sanitizer runtime, for the fuzz targets.
PACKAGES_CLANG=(clang libclang-rt-14-dev)
# Those, a TLS server for the certificate tests, and a real browser that the
# bridge's status page is shown in (headless).
PACKAGES_TEST=("${PACKAGES_CLANG[@]}" openssl chromium)
# The format check that .ci/run makes before anything is built.
PACKAGES_FORMAT=(cmake clang-format)
# The static analysis that scripts/test runs on its plain build (scripts/tidy).
PACKAGES_TIDY=(clang-tidy)

# ensure_packages NAME... installs the missing ones (as root), or says what to run.
ensure_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -qq || true
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing Debian packages. Run:" >&2
    echo "  sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

# build DIR [cmake options...]
build() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j"${NITEGLAZ_JOBS:-$(nproc)}"
}

# build_debs DIR: the Debian packages of this tree (debian/), source and binary,
# built by dpkg-buildpackage with warnings as errors and the headless tests, then
# checked by lintian (the source's checks read debian/copyright as DEP-5). It builds
# in a copy of the tree, DIR/src, since it writes into the tree it builds and puts
# its results beside it: the .debs, the .dsc and the .changes land in DIR.
build_debs() {
  local dir="$1"
  rm -rf "$dir/src"
  rm -f "$dir"/*.deb "$dir"/*.changes "$dir"/*.buildinfo "$dir"/*.dsc "$dir"/*.tar.*
  mkdir -p "$dir/src"
  tar -C "$ROOT" --exclude=./.git --exclude='./build*' --exclude='./obj-*' -cf - . |
    tar -C "$dir/src" -xf -
  echo "== dpkg-buildpackage (log: $dir/build.log)"
  if ! (cd "$dir/src" && dpkg-checkbuilddeps &&
    DEB_BUILD_OPTIONS="werror parallel=${NITEGLAZ_JOBS:-$(nproc)} ${DEB_BUILD_OPTIONS:-}" \
      dpkg-buildpackage -us -uc) >"$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log" >&2
    echo "dpkg-buildpackage failed; the whole log is $dir/build.log" >&2
    return 1
  fi
  echo "== lintian --pedantic"
  lintian --pedantic --fail-on error,warning "$dir"/niteglaz_*.changes
}
