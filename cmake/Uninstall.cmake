# SPDX-License-Identifier: GPL-3.0-or-later
# Removes what `cmake --install` put in place, as its manifest lists it:
#   cmake -DMANIFEST=BUILD/install_manifest.txt -P Uninstall.cmake   (the `uninstall` target)
# Folders stay, since others share them (bin, share/applications), but for the
# project's own (share/doc/niteglaz), once empty.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} not found: nothing was installed from this build")
endif()
file(STRINGS "${MANIFEST}" files)
set(own_folders)
foreach(f IN LISTS files)
  if(EXISTS "${f}" OR IS_SYMLINK "${f}")
    message(STATUS "Removing ${f}")
    file(REMOVE "${f}")
  endif()
  get_filename_component(folder "${f}" DIRECTORY)
  get_filename_component(name "${folder}" NAME)
  if(name STREQUAL "niteglaz")
    list(APPEND own_folders "${folder}")
  endif()
endforeach()
list(REMOVE_DUPLICATES own_folders)
foreach(folder IN LISTS own_folders)
  # rmdir leaves a folder that still holds something.
  execute_process(COMMAND rmdir "${folder}" OUTPUT_QUIET ERROR_QUIET)
endforeach()
