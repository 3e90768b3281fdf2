// The machine the program runs on, as it names itself. One implementation
// per platform (host_posix.cpp, host_win32.cpp).
#pragma once

#include <string>

namespace brevolt::platform {

// The machine's name (UTF-8); empty where the system does not tell it.
std::string HostName();

}  // namespace brevolt::platform
