// The four numbers of a file version, as an executable's version
// information holds them.
#pragma once

#include <cstdint>

namespace brevolt {

// The four numbers of a file version, most significant first.
struct TFileVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t release = 0;
  std::uint16_t build = 0;
};

}  // namespace brevolt
