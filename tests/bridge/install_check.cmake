# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into fresh prefixes and checks the bridge's part of them: the
# program, and the user unit that starts it from the instance's settings file.
# Run with -DBUILD_DIR=... -DWORK_DIR=... -P install_check.cmake.
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
  message(STATUS "systemd-analyze not found (package systemd): the unit is not verified")
endif()

# A plain prefix, and one whose path a unit must quote and escape.
foreach(name prefix "pre fix%1")
  set(prefix "${WORK_DIR}/${name}")
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed:\n${out}")
  endif()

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
    set(runtime "${WORK_DIR}/runtime")
    file(MAKE_DIRECTORY "${units}" "${runtime}")
    file(COPY "${unit}" DESTINATION "${units}")
    execute_process(
      COMMAND "${CMAKE_COMMAND}" -E env "XDG_RUNTIME_DIR=${runtime}"
        "${ANALYZE}" --user verify "${units}/niteglaz-bridge@forum.service"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
      message(FATAL_ERROR "systemd-analyze verify (${name}):\n${out}")
    endif()
  endif()
endforeach()
