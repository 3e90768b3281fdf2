# Read by cpack before it packs. CPack's Debian generator finds the
# libraries the executables need with `file` and dpkg-shlibdeps, and without
# them quietly makes a package that depends on nothing: refuse instead.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(need "file file" "dpkg-shlibdeps dpkg-dev")
    separate_arguments(need)
    list(GET need 0 program)
    list(GET need 1 debian)
    find_program(tool_${program} ${program})
    if(NOT tool_${program})
      message(FATAL_ERROR "The Debian package needs ${program}, which is not installed: install "
                          "the Debian package ${debian} (scripts/install-deps package installs it).")
    endif()
  endforeach()
endif()

# The installer has a name of its own beside the zip.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_BREVOLT_INSTALLER_NAME})
  find_program(tool_makensis makensis)
  if(NOT tool_makensis)
    message(FATAL_ERROR "The Windows installer needs makensis, which is not installed: install "
                        "the Debian package nsis (scripts/install-deps windows installs it).")
  endif()
endif()
