# SPDX-License-Identifier: GPL-3.0-or-later
# clang-format over the project's C++ sources with the committed .clang-format.
#   cmake -DMODE=fix -P cmake/Format.cmake     rewrites the files in place
#   cmake -DMODE=check -P cmake/Format.cmake   names the files that differ and fails
# The build's `format` and `format-check` targets run it; so does .ci/run, before
# anything is built.
cmake_minimum_required(VERSION 3.25)

get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
# Every folder that holds our own C++ (cmake/folders.txt, which scripts/tidy
# reads too); generated code stays in the build folders.
file(STRINGS "${root}/cmake/folders.txt" folders REGEX "^[a-z]")

find_program(CLANG_FORMAT NAMES clang-format clang-format-14)
if(NOT CLANG_FORMAT)
  message(FATAL_ERROR "clang-format not found (Debian package clang-format)")
endif()

set(files)
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE found "${root}/${folder}/*.cpp" "${root}/${folder}/*.h")
  list(APPEND files ${found})
endforeach()
list(SORT files)
list(LENGTH files count)

if(MODE STREQUAL "fix")
  execute_process(COMMAND "${CLANG_FORMAT}" -i --style=file ${files}
    WORKING_DIRECTORY "${root}" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "clang-format failed")
  endif()
  message(STATUS "formatted ${count} files")
elseif(MODE STREQUAL "check")
  execute_process(COMMAND "${CLANG_FORMAT}" --dry-run --Werror --style=file ${files}
    WORKING_DIRECTORY "${root}" RESULT_VARIABLE result ERROR_VARIABLE diagnostics)
  if(NOT result EQUAL 0)
    # One line per file that differs, not the whole diagnostic.
    string(REGEX MATCHALL "[^\n:]+:[0-9]+:[0-9]+: error" places "${diagnostics}")
    set(named)
    foreach(place IN LISTS places)
      string(REGEX REPLACE ":[0-9]+:[0-9]+: error$" "" file "${place}")
      file(RELATIVE_PATH file "${root}" "${file}")
      list(APPEND named "${file}")
    endforeach()
    list(REMOVE_DUPLICATES named)
    list(JOIN named "\n  " listing)
    message(FATAL_ERROR "not formatted as .clang-format says (run the `format` target or "
      "`cmake -DMODE=fix -P cmake/Format.cmake`):\n  ${listing}")
  endif()
  message(STATUS "${count} files formatted as .clang-format says")
else()
  message(FATAL_ERROR "MODE must be fix or check")
endif()
