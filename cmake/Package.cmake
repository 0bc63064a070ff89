# SPDX-License-Identifier: GPL-3.0-or-later
# A Debian package of what `cmake --install` puts in place: `cpack -G DEB` in a
# build folder (scripts/package makes a release build and runs it).
set(NITEGLAZ_PACKAGE_MAINTAINER "niteglaz maintainers <niteglaz@example.org>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME niteglaz)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${NITEGLAZ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "watches forum topics and shows a notice on new replies")
# Lines of the long description; CPack indents them as the control file wants.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "нитеглаз watches topics of one web forum from the desktop. It asks a small"
  "script on the forum's server how many replies each watched topic has. When"
  "the number grows, a notice slides up in the corner of the screen, and a click"
  "on it opens the topic in the web browser. It lives in the system tray.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Installed under /usr whatever the build was configured with; the install rules
# see that prefix, so the menu entry names /usr/bin/niteglaz-launch.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
# Libraries from the binary itself (dpkg-shlibdeps); what it runs or draws with by
# name is declared by hand: xdg-open for the browser, the windows' font.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils, fonts-dejavu-core")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/PackageChecks.cmake)

include(CPack)
