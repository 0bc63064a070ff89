# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a fresh prefix and checks what a desktop needs of it.
# Run with -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DVERSION=... -DMAN=ON|OFF
# -DSTRIP=ON|OFF -DHOMEPAGE=... -DBUGTRACKER=... -P install_check.cmake.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../support/install_into.cmake")

function(fail)
  message(FATAL_ERROR ${ARGN})
endfunction()

# tool PROGRAM PACKAGE: the program's path in VAR PROGRAM, or a failure naming its package.
function(tool program package)
  find_program(found_${program} ${program})
  if(NOT found_${program})
    fail("${program} not found (Debian package ${package}; scripts/test installs it)")
  endif()
  set(${program} "${found_${program}}" PARENT_SCOPE)
endfunction()
tool(desktop-file-validate desktop-file-utils)
tool(appstreamcli appstream)
tool(gio libglib2.0-bin)
tool(readelf binutils)

file(REMOVE_RECURSE "${WORK_DIR}")
# A blank in the prefix: the entries must still name the launcher as one word.
set(prefix "${WORK_DIR}/pre fix")
niteglaz_install_into("${BUILD_DIR}" "${prefix}" "${WORK_DIR}/install_manifest.txt")

set(metainfo share/metainfo/io.github.niteglaz.niteglaz.metainfo.xml)
set(entries share/applications/niteglaz.desktop share/doc/niteglaz/niteglaz-autostart.desktop)
set(expected bin/niteglaz bin/niteglaz-launch ${entries} ${metainfo})
if(MAN)
  list(APPEND expected share/man/man1/niteglaz.1 share/man/man1/niteglaz-launch.1
    share/man/man1/niteglaz-bridge.1)
endif()
if(EXISTS "${SOURCE_DIR}/data/niteglaz.svg")
  list(APPEND expected share/icons/hicolor/scalable/apps/niteglaz.svg)
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${prefix}/${f}")
    fail("not installed: ${f}")
  endif()
endforeach()

# Both entries run the installed launcher by its full path: a desktop session's PATH
# may well lack the prefix's bin folder.
foreach(f IN LISTS entries)
  file(READ "${prefix}/${f}" entry)
  string(FIND "${entry}" "\nExec=\"${prefix}/bin/niteglaz-launch\"\n" at)
  if(at EQUAL -1 OR NOT entry MATCHES "\nIcon=niteglaz\n")
    fail("${f} does not start the installed launcher with the icon:\n${entry}")
  endif()
  execute_process(COMMAND "${desktop-file-validate}" "${prefix}/${f}" RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("desktop-file-validate ${f}:\n${out}")
  endif()
endforeach()

# The whole tree: the metainfo, and the menu entry it names as its launchable.
# Pedantic hints fail no run of appstreamcli: any line of an issue counts here.
execute_process(COMMAND "${appstreamcli}" validate-tree --no-net --strict --pedantic "${prefix}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR out MATCHES "(^|\n)[EWIP]: ")
  fail("appstreamcli validate-tree --pedantic:\n${out}")
endif()
# The publisher's two addresses, as the build was told them.
file(READ "${prefix}/${metainfo}" text)
foreach(url "homepage\">${HOMEPAGE}<" "bugtracker\">${BUGTRACKER}<"
    "<image>${HOMEPAGE}/screenshots/main-window.png<")
  string(FIND "${text}" "${url}" at)
  if(at EQUAL -1)
    fail("the metainfo lacks ${url}")
  endif()
endforeach()
# The newest release named there is this version.
file(STRINGS "${prefix}/${metainfo}" release REGEX "<release " LIMIT_COUNT 1)
if(NOT release MATCHES "version=\"${VERSION}\"")
  fail("the metainfo's newest release is not ${VERSION}: ${release}")
endif()

# Unless the build leaves that to a package's tools (NITEGLAZ_INSTALL_STRIP=OFF).
if(STRIP)
  execute_process(COMMAND "${readelf}" --sections --wide "${prefix}/bin/niteglaz"
    RESULT_VARIABLE rc OUTPUT_VARIABLE sections ERROR_VARIABLE sections)
  if(NOT rc EQUAL 0 OR sections MATCHES "\\.(debug_|symtab)")
    fail("the installed program is not stripped:\n${sections}")
  endif()
endif()

# The installed launcher beside a stand-in program that reports where it runs and
# what it was given.
set(bin "${WORK_DIR}/stand-in/bin")
file(MAKE_DIRECTORY "${bin}")
file(COPY "${prefix}/bin/niteglaz-launch" DESTINATION "${bin}")
file(WRITE "${bin}/niteglaz" "#!/bin/sh\npwd -P\nprintf '%s\\n' \"$@\"\n")
file(CHMOD "${bin}/niteglaz" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(MAKE_DIRECTORY "${WORK_DIR}/home")
file(REAL_PATH "${WORK_DIR}" real_work)

# XDG_DATA_HOME value | the folder the program must start in
set(cases
  "|${real_work}/home/.local/share/niteglaz"
  "${real_work}/xdg|${real_work}/xdg/niteglaz"
  "relative/xdg|${real_work}/home/.local/share/niteglaz")
foreach(c IN LISTS cases)
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 xdg)
  list(GET parts 1 want)
  if(xdg STREQUAL "")
    set(env --unset=XDG_DATA_HOME)
  else()
    set(env "XDG_DATA_HOME=${xdg}")
  endif()
  file(REMOVE_RECURSE "${want}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env ${env} "HOME=${real_work}/home"
      "${bin}/niteglaz-launch" "two words" last
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${want}\ntwo words\nlast\n")
    fail("launcher with XDG_DATA_HOME='${xdg}': exit ${rc}\n${out}${err}\nwanted it in ${want}")
  endif()
  execute_process(COMMAND stat -c %a "${want}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT mode STREQUAL "700")
    fail("the data folder ${want} has mode ${mode}, not 700")
  endif()
endforeach()

# A question about the program is answered where it is asked, and makes no folder.
foreach(question IN ITEMS --help -h --version)
  file(REMOVE_RECURSE "${real_work}/asking")
  file(MAKE_DIRECTORY "${real_work}/asking")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=XDG_DATA_HOME "HOME=${real_work}/asking"
      "${bin}/niteglaz-launch" ${question}
    WORKING_DIRECTORY "${real_work}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(GLOB made "${real_work}/asking/*" "${real_work}/asking/.*")
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "${real_work}\n${question}\n" OR made)
    fail("launcher ${question}: exit ${rc}\n${out}${err}\nmade: ${made}")
  endif()
endforeach()

# Each entry as a desktop starts it (GLib, which also runs gtk-launch), with a PATH
# that lacks the prefix; the installed program replaced by the stand-in.
file(WRITE "${prefix}/bin/niteglaz" "#!/bin/sh\npwd -P > \"${real_work}/launched\"\n")
file(CHMOD "${prefix}/bin/niteglaz" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
foreach(f IN LISTS entries)
  file(REMOVE "${real_work}/launched")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
      --unset=DBUS_SESSION_BUS_ADDRESS --unset=XDG_DATA_HOME PATH=/usr/bin:/bin
      "HOME=${real_work}/home" "${gio}" launch "${prefix}/${f}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    fail("gio launch ${f}: exit ${rc}\n${out}")
  endif()
  foreach(i RANGE 100)
    if(EXISTS "${real_work}/launched")
      break()
    endif()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.1)
  endforeach()
  if(NOT EXISTS "${real_work}/launched")
    fail("gio launch ${f} started nothing")
  endif()
  file(READ "${real_work}/launched" where)
  if(NOT where STREQUAL "${real_work}/home/.local/share/niteglaz\n")
    fail("started from ${f} in ${where}")
  endif()
endforeach()

# The uninstall removes every file of the install and the project's own folders.
execute_process(COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${WORK_DIR}/install_manifest.txt
  -P "${SOURCE_DIR}/cmake/Uninstall.cmake" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB_RECURSE left LIST_DIRECTORIES false "${prefix}/*")
if(NOT rc EQUAL 0 OR left OR EXISTS "${prefix}/share/doc/niteglaz")
  fail("the uninstall left files behind (exit ${rc}):\n${left}\n${out}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
