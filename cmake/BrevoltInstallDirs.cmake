# Where `cmake --install` puts things. On Linux the usual GNU layout under
# the prefix, with the documentation in share/doc/brevolt; for Windows one
# flat folder, the way a zip is unpacked and used.
if(WIN32)
  set(CMAKE_INSTALL_BINDIR "." CACHE PATH "Executables")
  set(CMAKE_INSTALL_DOCDIR "." CACHE PATH "Documentation")
elseif(NOT CMAKE_INSTALL_DOCDIR)
  # Also over the empty value that an earlier include of GNUInstallDirs
  # (by a package's config file) leaves in the cache.
  set(CMAKE_INSTALL_DOCDIR "share/doc/brevolt" CACHE PATH "Documentation" FORCE)
endif()
include(GNUInstallDirs)

# Lower-case name used in file names and by the packages.
set(BREVOLT_PACKAGE_NAME brevolt)
