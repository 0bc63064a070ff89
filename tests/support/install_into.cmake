# SPDX-License-Identifier: GPL-3.0-or-later
# niteglaz_install_into(BUILD_DIR PREFIX MANIFEST): `cmake --install` of a build into a
# test's prefix that leaves the build's own install_manifest.txt as it was (the
# `uninstall` target reads it for the user's own install) and writes the test's
# manifest to MANIFEST. Tests that install run at once: a lock keeps them in turn.
function(niteglaz_install_into build prefix manifest_out)
  set(manifest "${build}/install_manifest.txt")
  # The user's own manifest waits beside it, where no test's clean-up reaches.
  set(kept "${manifest}.users")
  file(LOCK "${build}/install_manifest.lock" GUARD FUNCTION TIMEOUT 600)
  # The test's folder may not be there yet.
  get_filename_component(out_dir "${manifest_out}" DIRECTORY)
  file(MAKE_DIRECTORY "${out_dir}")
  # A run cut short between the renames left the user's manifest aside: it goes
  # back first, over the test's own that the cut run left in its place.
  if(EXISTS "${kept}")
    file(RENAME "${kept}" "${manifest}")
  endif()
  if(EXISTS "${manifest}")
    file(RENAME "${manifest}" "${kept}")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(EXISTS "${manifest}")
    file(RENAME "${manifest}" "${manifest_out}")
  endif()
  if(EXISTS "${kept}")
    file(RENAME "${kept}" "${manifest}")
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install into ${prefix} failed:\n${out}")
  endif()
endfunction()
