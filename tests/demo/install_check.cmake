# Installs the build into a fresh prefix and checks what a desktop needs of it.
# Run with -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -P install_check.cmake.
cmake_minimum_required(VERSION 3.25)

function(fail)
  message(FATAL_ERROR ${ARGN})
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  fail("cmake --install failed:\n${out}")
endif()

set(expected
  bin/niteglaz
  bin/niteglaz-launch
  share/applications/niteglaz.desktop
  share/doc/niteglaz/niteglaz-autostart.desktop)
if(EXISTS "${SOURCE_DIR}/data/niteglaz.svg")
  list(APPEND expected share/icons/hicolor/scalable/apps/niteglaz.svg)
endif()
foreach(f IN LISTS expected)
  if(NOT EXISTS "${prefix}/${f}")
    fail("not installed: ${f}")
  endif()
endforeach()

file(READ "${prefix}/share/applications/niteglaz.desktop" entry)
if(NOT entry MATCHES "\nExec=niteglaz-launch\n" OR NOT entry MATCHES "\nIcon=niteglaz\n")
  fail("the menu entry does not start the launcher with the icon:\n${entry}")
endif()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  foreach(f share/applications/niteglaz.desktop share/doc/niteglaz/niteglaz-autostart.desktop)
    execute_process(COMMAND "${VALIDATE}" "${prefix}/${f}" RESULT_VARIABLE rc
      OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      fail("desktop-file-validate ${f}:\n${out}")
    endif()
  endforeach()
else()
  message(STATUS "desktop-file-validate not found (package desktop-file-utils): entries not validated")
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

file(REMOVE_RECURSE "${WORK_DIR}")
