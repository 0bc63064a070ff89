# SPDX-License-Identifier: GPL-3.0-or-later
# The one-way layering of the libraries, kept by the compiler and the linker
# rather than by a convention:
#
# - Headers. No library has the source tree on its include path. Each one
#   publishes its own headers through a folder of the build that holds links to
#   them alone (build/layers/<target>/<folder>/<header>), so a source sees the
#   headers of its own library and of the libraries it links, and an include
#   of any other library's header is "No such file".
# - Qt. The libraries below the windows see Qt Core only: `niteglaz_qt_core`
#   stands in for Qt6::Core with an include folder that holds QtCore alone, so
#   <QtWidgets/QWidget> is not found there either (Qt6::Core itself puts the
#   root of every Qt module on the path).
# - Symbols. `niteglaz_layer_link_check(target)` links the whole of a library
#   with what it links and nothing else; a call into a library it does not link
#   is an undefined reference, even when the call was declared by hand.
#
# tests/layering proves each of the three with a probe that must fail to build.

set(NITEGLAZ_LAYERS_DIR ${PROJECT_BINARY_DIR}/layers)

# Qt Core without the other modules' headers.
get_target_property(_qt_core_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
set(_qt_root "")
foreach(dir IN LISTS _qt_core_includes)
  if(EXISTS "${dir}/QtCore" AND IS_DIRECTORY "${dir}/QtCore")
    set(_qt_root "${dir}")
  endif()
endforeach()
if(NOT _qt_root)
  message(FATAL_ERROR "Qt6::Core names no include folder that holds QtCore/")
endif()
set(_qt_only ${NITEGLAZ_LAYERS_DIR}/qt-core)
file(MAKE_DIRECTORY ${_qt_only})
file(CREATE_LINK "${_qt_root}/QtCore" "${_qt_only}/QtCore" SYMBOLIC)
get_target_property(_qt_platform_includes Qt6::Platform INTERFACE_INCLUDE_DIRECTORIES)
list(REMOVE_ITEM _qt_platform_includes "${_qt_root}")

add_library(niteglaz_qt_core INTERFACE)
target_include_directories(niteglaz_qt_core SYSTEM INTERFACE
  ${_qt_only} "${_qt_root}/QtCore" ${_qt_platform_includes})
target_compile_definitions(niteglaz_qt_core INTERFACE QT_CORE_LIB $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
target_compile_options(niteglaz_qt_core INTERFACE -fPIC)
target_link_libraries(niteglaz_qt_core INTERFACE $<TARGET_FILE:Qt6::Core> Threads::Threads)
set_target_properties(niteglaz_qt_core PROPERTIES INTERFACE_QT_MAJOR_VERSION 6)

# niteglaz_headers(TARGET FOLDER [ONLY header...] [EXCEPT header...])
# Publishes the headers of FOLDER (below the source tree) as TARGET's: all of
# them, those named after ONLY, or all but those after EXCEPT.
function(niteglaz_headers target folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ONLY;EXCEPT")
  if(arg_ONLY)
    set(headers ${arg_ONLY})
  else()
    file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR}/${folder} CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/${folder}/*.h)
    if(arg_EXCEPT)
      list(REMOVE_ITEM headers ${arg_EXCEPT})
    endif()
  endif()
  set(root ${NITEGLAZ_LAYERS_DIR}/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header IN LISTS headers)
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${folder}/${header})
      message(FATAL_ERROR "${folder}/${header}: no such header for ${target}")
    endif()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# niteglaz_layer_link_check(TARGET [EXCLUDE_FROM_ALL])
# Links every object of the static library TARGET into a program with nothing
# but what TARGET links; built with everything else unless told.
function(niteglaz_layer_link_check target)
  set(check ${target}_layer_check)
  set(stub ${NITEGLAZ_LAYERS_DIR}/link_check_main.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// The link check's program: never run.\nint main() { return 0; }\n")
  endif()
  add_executable(${check} ${ARGN} ${stub})
  set_target_properties(${check} PROPERTIES AUTOMOC OFF)
  # The library's own PUBLIC and PRIVATE links come with it, and nothing else.
  target_link_libraries(${check} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${target}>")
endfunction()
