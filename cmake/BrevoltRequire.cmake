# What a build can do is decided by its switches, never by what happens to
# be installed: a part that is switched on requires what it uses, and a
# missing piece stops the configure with the Debian package that brings it.
#
# brevolt_require_package(<Package> DEBIAN <deb>... FOR <what> [SWITCH <option>]
#                         [find_package arguments...])
# brevolt_require_program(<var> <program> DEBIAN <deb> FOR <what> [SWITCH <option>])

function(_brevolt_missing what piece debian switch)
  set(hint "")
  if(switch)
    set(hint ", or configure with -D${switch}=OFF")
  endif()
  list(JOIN debian " " debian)
  message(FATAL_ERROR
          "${what} needs ${piece}, which is not installed: install the Debian package "
          "${debian} (scripts/install-deps installs it)${hint}.")
endfunction()

macro(brevolt_require_package package)
  cmake_parse_arguments(_brevolt_req "" "FOR;SWITCH" "DEBIAN" ${ARGN})
  find_package(${package} ${_brevolt_req_UNPARSED_ARGUMENTS} QUIET)
  if(NOT ${package}_FOUND)
    _brevolt_missing("${_brevolt_req_FOR}" "${package}" "${_brevolt_req_DEBIAN}"
                     "${_brevolt_req_SWITCH}")
  endif()
endmacro()

function(brevolt_require_program var program)
  cmake_parse_arguments(arg "" "FOR;SWITCH" "DEBIAN" ${ARGN})
  find_program(${var} ${program})
  if(NOT ${var})
    _brevolt_missing("${arg_FOR}" "the program ${program}" "${arg_DEBIAN}" "${arg_SWITCH}")
  endif()
endfunction()
