# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack before it builds a package. Without dpkg-shlibdeps CPack leaves the
# libraries out of Depends without a word, and such a package installs but cannot
# start.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(NITEGLAZ_SHLIBDEPS dpkg-shlibdeps)
  if(NOT NITEGLAZ_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found (Debian package dpkg-dev): the "
      "package's library dependencies cannot be worked out")
  endif()
endif()
