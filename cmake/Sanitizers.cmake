# SPDX-License-Identifier: GPL-3.0-or-later
# One option per sanitizer family; ASan and UBSan go together, TSan alone.
option(NITEGLAZ_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(NITEGLAZ_TSAN "Build with ThreadSanitizer" OFF)

if(NITEGLAZ_ASAN AND NITEGLAZ_TSAN)
  message(FATAL_ERROR "NITEGLAZ_ASAN and NITEGLAZ_TSAN cannot be combined")
endif()

if(NITEGLAZ_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(NITEGLAZ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz build (scripts/fuzz): every library with the fuzzer's coverage and
# ASan+UBSan, so that the targets in fuzz/ link the project's own libraries.
if(NITEGLAZ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NITEGLAZ_FUZZ needs clang: configure with CXX=clang++ (scripts/fuzz does)")
  endif()
  if(NITEGLAZ_ASAN OR NITEGLAZ_TSAN)
    message(FATAL_ERROR "NITEGLAZ_FUZZ brings its own sanitizers")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
