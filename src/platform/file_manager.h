// The system's file manager, shown at one file. One implementation per
// platform (file_manager_posix.cpp, file_manager_win32.cpp).
#pragma once

#include <filesystem>

namespace brevolt::platform {

// Opens the file manager on the folder of `file` with `file` selected:
// Explorer on Windows; elsewhere the file manager that answers the
// freedesktop.org FileManager1 call on the session bus. False when none
// could be asked, so that the caller can open the folder another way.
bool ShowInFileManager(const std::filesystem::path& file);

}  // namespace brevolt::platform
