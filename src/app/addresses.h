// The two web addresses the program knows, read from nowhere else. Their
// values come from the build: the CMake cache variables
// BREVOLT_HOME_PAGE_URL and BREVOLT_VERSION_URL.
#pragma once

namespace brevolt::app {

inline constexpr const char* kHomePageAddress = BREVOLT_HOME_PAGE_URL;
inline constexpr const char* kVersionFileAddress = BREVOLT_VERSION_URL;

}  // namespace brevolt::app
