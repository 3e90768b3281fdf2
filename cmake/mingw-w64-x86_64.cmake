# Cross-building for 64-bit Windows with Debian's mingw-w64 (the -posix
# variants, which have std::thread and std::mutex). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static, so the executables need no DLLs beside them under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)

# The Qt for Windows that scripts/build-qt-windows installs (its folder given
# as BREVOLT_QT_WINDOWS), used with the build machine's own moc, rcc and uic.
if(BREVOLT_QT_WINDOWS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${BREVOLT_QT_WINDOWS}")
  list(PREPEND CMAKE_PREFIX_PATH "${BREVOLT_QT_WINDOWS}")
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

# The SQLite for Windows that scripts/build-sqlite-windows installs (its folder
# given as BREVOLT_SQLITE_WINDOWS): a static library and its headers.
if(BREVOLT_SQLITE_WINDOWS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${BREVOLT_SQLITE_WINDOWS}")
endif()
