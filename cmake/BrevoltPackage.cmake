# Packages made with CPack from an existing build: a Debian package on
# Linux (`make package`), a zip for 64-bit Windows (`make package-windows`).
set(BREVOLT_MAINTAINER "Brevolt <packages@brevolt.com>" CACHE STRING
    "Maintainer named in the Debian package")

set(CPACK_PACKAGE_NAME ${BREVOLT_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR Brevolt)
set(CPACK_PACKAGE_VERSION ${BREVOLT_DISPLAY_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "find structurally damaged WAV files")
set(CPACK_PACKAGE_DESCRIPTION
    "Brevolt searches folder trees for WAV files whose structure is damaged:
recordings cut off by a power loss or a full card, interrupted copies, files
of another format under a .wav name, chunks that claim more bytes than the
file holds. Every file is opened read-only and its RIFF or RF64 chunk list is
walked without reading the audio; each damaged file is listed with the byte
position where reading stood and a fixed reason.

brevolt-scan is the command-line scanner, for scripts and archives, with
text, JSON Lines and CSV reports.")
if(BREVOLT_BUILD_APP)
  string(APPEND CPACK_PACKAGE_DESCRIPTION
         " brevolt is the same check in a\nwindow, which can save the list of damaged files.")
endif()
set(CPACK_PACKAGE_HOMEPAGE_URL ${BREVOLT_HOME_PAGE_URL})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${BREVOLT_PACKAGE_NAME}-${BREVOLT_DISPLAY_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BREVOLT_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the executables link, as dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/BrevoltPackageCheck.cmake)

include(CPack)
