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
  # The zip, and an installer made with NSIS (makensis, Debian's nsis): a
  # Start menu entry, an entry in the system's installed programs with an
  # uninstaller, and /S for a silent install.
  set(CPACK_GENERATOR ZIP NSIS)
  set(CPACK_PACKAGE_FILE_NAME ${BREVOLT_PACKAGE_NAME}-${BREVOLT_DISPLAY_VERSION}-win64)
  set(CPACK_BREVOLT_INSTALLER_NAME ${BREVOLT_PACKAGE_NAME}-${BREVOLT_DISPLAY_VERSION}-setup)
  set(CPACK_PACKAGE_INSTALL_DIRECTORY Brevolt)
  set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Brevolt)
  set(CPACK_NSIS_PACKAGE_NAME Brevolt)
  set(CPACK_NSIS_DISPLAY_NAME "Brevolt ${BREVOLT_DISPLAY_VERSION}")
  set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
  set(CPACK_NSIS_MUI_ICON ${PROJECT_SOURCE_DIR}/src/app/resources/brevolt.ico)
  set(CPACK_NSIS_MUI_UNIICON ${PROJECT_SOURCE_DIR}/src/app/resources/brevolt.ico)
  set(CPACK_NSIS_INSTALLED_ICON_NAME brevolt.exe)
  set(CPACK_NSIS_URL_INFO_ABOUT ${BREVOLT_HOME_PAGE_URL})
  set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
  # A 64-bit installer for 64-bit programs (NSIS makes 32-bit ones unless
  # told), which also runs where only 64-bit Windows programs can.
  set(CPACK_NSIS_DEFINES "Target amd64-unicode")
  # The programs lie in the installation folder itself, not in bin\ as
  # CPack's own shortcuts assume: the Start menu entry is made here.
  set(CPACK_NSIS_CREATE_ICONS_EXTRA
      "CreateShortCut '$SMPROGRAMS\\$STARTMENU_FOLDER\\Brevolt.lnk' '$INSTDIR\\brevolt.exe'")
  set(CPACK_NSIS_DELETE_ICONS_EXTRA
      "Delete '$SMPROGRAMS\\$MUI_TEMP\\Brevolt.lnk'")
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${BREVOLT_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION sound)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries the executables link, as dpkg-shlibdeps finds them, and
  # libcrypto, which they load only when a file's MD5 is checked and so
  # dpkg-shlibdeps cannot see: the package that holds the library built
  # against (libssl3 on Debian 12).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  get_filename_component(libcrypto "${OPENSSL_CRYPTO_LIBRARY}" REALPATH)
  execute_process(COMMAND dpkg-query --search "${libcrypto}"
                  OUTPUT_VARIABLE libcrypto_owner RESULT_VARIABLE searched
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(searched EQUAL 0 AND libcrypto_owner MATCHES "^([^:,]+)[:,]")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
  else()
    message(STATUS "No Debian package holds ${libcrypto}: a .deb built here "
                   "would not depend on the libcrypto that MD5 checks load")
  endif()
endif()

set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/BrevoltPackageCheck.cmake)

include(CPack)
