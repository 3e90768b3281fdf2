# Where `cmake --install` puts things. On Linux the usual GNU layout under
# the prefix, with the documentation in share/doc/brevolt; for Windows one
# flat folder, the way a zip is unpacked and used.
if(WIN32)
  set(CMAKE_INSTALL_BINDIR "." CACHE PATH "Executables")
  set(CMAKE_INSTALL_DOCDIR "." CACHE PATH "Documentation")
else()
  set(CMAKE_INSTALL_DOCDIR "share/doc/brevolt" CACHE PATH "Documentation")
endif()
include(GNUInstallDirs)

# Lower-case name used in file names and by the packages.
set(BREVOLT_PACKAGE_NAME brevolt)
