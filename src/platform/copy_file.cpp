// What the copy of every platform shares.
#include "platform/copy_file.h"

#include <algorithm>
#include <vector>

namespace brevolt::platform {

namespace {
// Ranges go through user memory this much at a time where the kernel
// cannot copy them itself.
constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
}  // namespace

void NewCopy::CopyThroughBuffer(ByteSource& source, std::int64_t offset,
                                std::int64_t count) {
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min<std::int64_t>(count, kBufferBytes)));
  while (count > 0) {
    const auto n =
        static_cast<std::size_t>(std::min<std::int64_t>(count, kBufferBytes));
    source.ReadAt(offset, buffer.data(), n);
    Write(std::string_view(reinterpret_cast<const char*>(buffer.data()), n));
    offset += static_cast<std::int64_t>(n);
    count -= static_cast<std::int64_t>(n);
  }
}

}  // namespace brevolt::platform
