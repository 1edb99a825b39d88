# SPDX-License-Identifier: MIT
# fwload_version_resource(TARGET): gives a Windows program the version
# resource made from packaging/version.rc.in, with the project's version.
enable_language(RC)

function(fwload_version_resource target)
  # FILEVERSION wants four numbers; a shorter version fills up with zeros.
  string(REPLACE "." ";" _parts "${PROJECT_VERSION}")
  list(APPEND _parts 0 0 0)
  list(SUBLIST _parts 0 4 _parts)
  string(JOIN "," FWLOAD_RC_VERSION ${_parts})
  set(FWLOAD_RC_NAME ${target})
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()
