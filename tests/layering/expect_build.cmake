# SPDX-License-Identifier: GPL-3.0-or-later
# cmake -DBUILD=DIR -DTARGET=NAME -DEXPECT=TEXT -P expect_build.cmake
# Builds TARGET in DIR. With an EXPECT text, the build must fail and say it;
# with none, it must succeed.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "${out}${err}")
if(EXPECT STREQUAL "")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TARGET} should build:\n${said}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "${TARGET} built, but must fail with \"${EXPECT}\"")
endif()
string(FIND "${said}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${TARGET} failed, but not with \"${EXPECT}\":\n${said}")
endif()
message(STATUS "${TARGET} fails as it must: ${EXPECT}")
