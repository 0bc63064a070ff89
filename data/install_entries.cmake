# SPDX-License-Identifier: GPL-3.0-or-later
# Runs at install time: writes the menu entry and the autostart example with the
# launcher's full installed path, so that they work in a desktop session whose PATH
# lacks the prefix's bin folder (~/.local/bin often is not on it). The prefix is the
# one installed to (`cmake --install --prefix`, a package's /usr), which need not be
# the one configured.
#
# Set by the install rule: NITEGLAZ_ENTRY_SOURCES (the templates' folder),
# NITEGLAZ_ENTRY_STAGE (a build folder to write them in), NITEGLAZ_BINDIR,
# NITEGLAZ_APPLICATIONS_DIR and NITEGLAZ_DOC_DIR (relative to the prefix).

# The Exec value that runs `path` without arguments: quoted where the path holds a
# character that the desktop entry format reserves, "%" doubled (field codes).
function(niteglaz_exec_value path out)
  set(controls "")
  foreach(code RANGE 1 31)
    string(ASCII ${code} c)
    string(APPEND controls "${c}")
  endforeach()
  if(path MATCHES "[${controls}]")
    message(FATAL_ERROR "The install prefix holds a control character, which a desktop "
      "entry cannot name: ${path}")
  endif()
  set(value "${path}")
  if(value MATCHES "[] \"'\\\\><~|&;$*?#()`[]")
    # Inside double quotes the Exec rules escape " ` $ and \ with a backslash...
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" value "${value}")
    set(value "\"${value}\"")
    # ...and the value is a string, whose own escaping doubles every backslash.
    string(REPLACE "\\" "\\\\" value "${value}")
  endif()
  string(REPLACE "%" "%%" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

get_filename_component(_niteglaz_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
niteglaz_exec_value("${_niteglaz_prefix}/${NITEGLAZ_BINDIR}/niteglaz-launch"
  NITEGLAZ_LAUNCH_EXEC)

# A folder of its own for each destination: installs into two prefixes may run at once.
string(SHA1 _niteglaz_key "$ENV{DESTDIR}|${_niteglaz_prefix}")
set(_niteglaz_stage "${NITEGLAZ_ENTRY_STAGE}/${_niteglaz_key}")
configure_file("${NITEGLAZ_ENTRY_SOURCES}/niteglaz.desktop.in"
  "${_niteglaz_stage}/niteglaz.desktop" @ONLY)
configure_file("${NITEGLAZ_ENTRY_SOURCES}/niteglaz-autostart.desktop.in"
  "${_niteglaz_stage}/niteglaz-autostart.desktop" @ONLY)
# file(INSTALL) adds DESTDIR and records the files in the install manifest.
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${NITEGLAZ_APPLICATIONS_DIR}" TYPE FILE
  FILES "${_niteglaz_stage}/niteglaz.desktop")
# An example only: starting at login is the user's choice.
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${NITEGLAZ_DOC_DIR}" TYPE FILE
  FILES "${_niteglaz_stage}/niteglaz-autostart.desktop")
