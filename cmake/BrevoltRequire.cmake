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
  # A header-only package that a cross-build takes from the build machine
  # (brevolt_host_header_target) is there already.
  if(NOT TARGET ${package}::${package})
    find_package(${package} ${_brevolt_req_UNPARSED_ARGUMENTS} QUIET)
  endif()
  if(NOT TARGET ${package}::${package} AND NOT ${package}_FOUND)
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

# brevolt_require_header(<target> <header> DEBIAN <deb> FOR <what>): a
# header-only library's header for <target>: the build machine's, or for a
# cross-build the copy that brevolt_host_header_target set up.
function(brevolt_require_header target header)
  cmake_parse_arguments(arg "" "FOR" "DEBIAN" ${ARGN})
  string(MAKE_C_IDENTIFIER "brevolt_host_${header}" host)
  if(TARGET ${host})
    target_link_libraries(${target} PRIVATE ${host})
    return()
  endif()
  string(MAKE_C_IDENTIFIER "BREVOLT_HEADER_${header}" var)
  find_path(${var} ${header})
  if(NOT ${var})
    _brevolt_missing("${arg_FOR}" "${header}" "${arg_DEBIAN}" "")
  endif()
  target_include_directories(${target} SYSTEM PRIVATE ${${var}})
endfunction()

# brevolt_host_header_target(<target> <name> DEBIAN <deb>): for a cross-build,
# which finds no package of its own, an INTERFACE target for the header-only
# library at the build machine's /usr/include/<name> (a header or a folder),
# alone in a folder so that no other header of the build machine comes
# with it. Called from the top, so that every folder of the build sees it.
function(brevolt_host_header_target target name)
  cmake_parse_arguments(arg "" "" "DEBIAN" ${ARGN})
  if(NOT EXISTS /usr/include/${name})
    _brevolt_missing("The cross-build" "/usr/include/${name}" "${arg_DEBIAN}" "")
  endif()
  string(MAKE_C_IDENTIFIER "brevolt_host_${name}" library)
  set(dir ${CMAKE_BINARY_DIR}/host-headers/${library})
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK /usr/include/${name} ${dir}/${name} SYMBOLIC)
  add_library(${library} INTERFACE)
  target_include_directories(${library} SYSTEM INTERFACE ${dir})
  add_library(${target} ALIAS ${library})
endfunction()
