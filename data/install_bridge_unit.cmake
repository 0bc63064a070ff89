# SPDX-License-Identifier: GPL-3.0-or-later
# Runs at install time: writes the bridge's user unit with the program's full
# installed path in ExecStart (the user manager's PATH has no ~/.local/bin), for
# the prefix installed to, which need not be the one configured.

# `path` as the command of a unit's command line: "%" would start a specifier, a
# blank needs quotes ("$" is taken literally there). systemd refuses a command
# with a quote or a backslash in it.
function(niteglaz_unit_command path out)
  if(path MATCHES "[\"'\\]")
    message(WARNING "systemd cannot start a program whose path holds a quote or a "
      "backslash: ${path}; the bridge's user unit will not start")
  endif()
  string(REPLACE "%" "%%" value "${path}")
  if(value MATCHES "[ \t]")
    set(value "\"${value}\"")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# sources: the folder of the template; stage: a build folder to write it in;
# bindir and unitdir: relative to the prefix.
function(niteglaz_install_bridge_unit sources stage bindir unitdir)
  get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
  niteglaz_unit_command("${prefix}/${bindir}/niteglaz-bridge" NITEGLAZ_BRIDGE)
  # A folder of its own for each destination: installs into two prefixes may run at once.
  string(SHA1 key "$ENV{DESTDIR}|${prefix}")
  configure_file("${sources}/niteglaz-bridge@.service.in" "${stage}/${key}/niteglaz-bridge@.service"
    @ONLY)
  # file(INSTALL) adds DESTDIR and records the file in the install manifest.
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${unitdir}" TYPE FILE
    FILES "${stage}/${key}/niteglaz-bridge@.service")
  # ...in this function's scope: handed up, or the uninstall would not know it.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()
