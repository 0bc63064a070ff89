# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into fresh prefixes and checks the bridge's part of them: the
# program, and the user unit that starts it from the instance's settings file.
# Run with -DBUILD_DIR=... -DWORK_DIR=... -P install_check.cmake.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/../support/install_into.cmake")

file(REMOVE_RECURSE "${WORK_DIR}")
find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
  message(STATUS "systemd-analyze not found (package systemd): the unit is not verified")
else()
  # A short runtime folder: the user units that systemd-analyze reads beside ours
  # (gpg-agent's sockets) refuse a socket path over 108 bytes, which a deep build
  # folder (a package build's) gives.
  execute_process(COMMAND mktemp -d --tmpdir niteglaz-runtime.XXXXXX
    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "mktemp -d failed")
  endif()
endif()

# A plain prefix, and one whose path a unit must quote and escape.
foreach(name prefix "pre fix%1")
  set(prefix "${WORK_DIR}/${name}")
  niteglaz_install_into("${BUILD_DIR}" "${prefix}" "${prefix}.manifest")

  set(unit "${prefix}/share/systemd/user/niteglaz-bridge@.service")
  foreach(f "${prefix}/bin/niteglaz-bridge" "${unit}")
    if(NOT EXISTS "${f}")
      message(FATAL_ERROR "not installed: ${f}")
    endif()
  endforeach()

  # The unit names the program where this prefix put it, not where the build
  # was configured to go.
  file(READ "${unit}" text)
  set(command "${prefix}/bin/niteglaz-bridge")
  string(REPLACE "%" "%%" command "${command}")
  if(command MATCHES " ")
    set(command "\"${command}\"")
  endif()
  string(FIND "${text}" "\nExecStart=${command} --config %E/niteglaz/bridge-%i.conf\n" at)
  if(at LESS 0)
    message(FATAL_ERROR "the unit does not start the installed bridge with its settings:\n${text}")
  endif()

  # systemd's own reading of an instance of it, as a user unit: it also checks
  # that the command is there.
  if(ANALYZE)
    set(units "${WORK_DIR}/units-${name}")
    file(MAKE_DIRECTORY "${units}")
    file(COPY "${unit}" DESTINATION "${units}")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env "XDG_RUNTIME_DIR=${runtime}"
        "${ANALYZE}" --user verify "${units}/niteglaz-bridge@forum.service"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
      file(REMOVE_RECURSE "${runtime}")
      message(FATAL_ERROR "systemd-analyze verify (${name}):\n${out}")
    endif()
  endif()
endforeach()
if(ANALYZE)
  file(REMOVE_RECURSE "${runtime}")
endif()
