#include <unistd.h>

#include <array>

#include "platform/host.h"

namespace brevolt::platform {

std::string HostName() {
  // POSIX allows a name of up to HOST_NAME_MAX bytes, 255 on Linux; one more
  // keeps it ended where a truncated name is not.
  std::array<char, 257> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) return {};
  return name.data();
}

}  // namespace brevolt::platform
