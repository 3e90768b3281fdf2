# What brevolt.exe needs beside it when built with mingw-w64 against a shared
# Qt: the Qt DLLs, the plugin folders Qt loads at run time, and the mingw-w64
# runtime DLLs that the Qt DLLs link. A native Windows build deploys with
# windeployqt instead.
#
# Sets BREVOLT_WINDOWS_RUNTIME_DIRS: the folders holding those DLLs, for
# running from the build tree under Wine (WINEPATH), and adds install rules
# that put everything beside the installed brevolt.exe.

set(brevolt_qt_dlls Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network)
# Plugin target, and the folder beside the executable where Qt looks for it.
set(brevolt_qt_plugins
    QWindowsIntegrationPlugin platforms
    QWindowsVistaStylePlugin styles
    QSchannelBackendPlugin tls
    QTlsBackendCertOnlyPlugin tls
    QICOPlugin imageformats)

set(brevolt_mingw_runtime)
foreach(dll libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "The mingw-w64 runtime ${dll} was not found")
  endif()
  list(APPEND brevolt_mingw_runtime "${found}")
endforeach()

get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT qt_core_dll)
  get_target_property(qt_core_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(qt_bin_dir "${qt_core_dll}" DIRECTORY)
set(BREVOLT_WINDOWS_RUNTIME_DIRS "${qt_bin_dir}")
foreach(dll IN LISTS brevolt_mingw_runtime)
  get_filename_component(dir "${dll}" DIRECTORY)
  list(APPEND BREVOLT_WINDOWS_RUNTIME_DIRS "${dir}")
endforeach()
list(REMOVE_DUPLICATES BREVOLT_WINDOWS_RUNTIME_DIRS)

set(dlls)
foreach(target IN LISTS brevolt_qt_dlls)
  list(APPEND dlls "$<TARGET_FILE:${target}>")
endforeach()
install(FILES ${dlls} ${brevolt_mingw_runtime} DESTINATION ${CMAKE_INSTALL_BINDIR})
while(brevolt_qt_plugins)
  list(POP_FRONT brevolt_qt_plugins plugin folder)
  install(FILES "$<TARGET_FILE:Qt6::${plugin}>"
          DESTINATION ${CMAKE_INSTALL_BINDIR}/${folder})
endwhile()

# The licences that come with those DLLs: Qt's (copied into its install by
# scripts/build-qt-windows) and the copyright records of the Debian packages
# that hold the mingw-w64 runtime DLLs.
get_filename_component(qt_prefix "${qt_bin_dir}" DIRECTORY)
if(NOT EXISTS "${qt_prefix}/licenses/LGPL-3.0-only.txt")
  message(FATAL_ERROR "Qt's licence texts are missing from ${qt_prefix}/licenses; "
                      "run scripts/build-qt-windows again to add them")
endif()
install(DIRECTORY "${qt_prefix}/licenses/" DESTINATION licenses/Qt
        PATTERN ".complete" EXCLUDE)
foreach(dll IN LISTS brevolt_mingw_runtime)
  file(REAL_PATH "${dll}" dll)
  execute_process(COMMAND dpkg-query -S "${dll}" OUTPUT_VARIABLE owner
                  RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # "package: path", or "package1, package2: path" when several own it.
  string(REGEX REPLACE "[,:].*" "" owner "${owner}")
  set(record "/usr/share/doc/${owner}/copyright")
  if(NOT status EQUAL 0 OR NOT EXISTS "${record}")
    message(WARNING "No copyright record found for ${dll}: "
                    "the install will lack its licence")
    continue()
  endif()
  install(FILES "${record}" DESTINATION licenses/mingw-w64-runtime RENAME "${owner}.txt")
endforeach()
