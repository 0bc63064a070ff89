# SPDX-License-Identifier: GPL-3.0-or-later
# Turns one manual page from scdoc into roff: cmake -DSCDOC=... -DIN=... -DOUT=... -P
# scdoc.cmake. scdoc reads standard input, so it is run here rather than through a
# shell's redirection; a failed run leaves no half-written page behind.
execute_process(COMMAND "${SCDOC}" INPUT_FILE "${IN}" OUTPUT_FILE "${OUT}.part"
  RESULT_VARIABLE rc ERROR_VARIABLE why)
if(NOT rc EQUAL 0)
  file(REMOVE "${OUT}.part")
  message(FATAL_ERROR "scdoc ${IN}: ${why}")
endif()
file(RENAME "${OUT}.part" "${OUT}")
