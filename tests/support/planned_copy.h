// The copy a salvage plan describes, read without writing it: literal
// pieces from the plan, ranges from the original. A copy of several GiB
// costs nothing more than its header.
#pragma once

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "brevolt/salvage_plan.h"

namespace brevolt::test {

class PlannedCopy final : public ByteSource {
 public:
  PlannedCopy(const SalvagePlan& plan, ByteSource& original)
      : plan_(plan), original_(original) {}

  [[nodiscard]] std::int64_t Size() const override { return plan_.copySize; }

  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    std::int64_t at = 0;
    for (const CopyPiece& piece : plan_.pieces) {
      const std::int64_t end = at + piece.Size();
      if (count > 0 && offset < end) {
        const std::int64_t skip = offset - at;
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(piece.Size() - skip, count));
        if (piece.length > 0) {
          original_.ReadAt(piece.from + skip, into, n);
        } else {
          std::memcpy(into, piece.bytes.data() + skip, n);
        }
        into += n;
        offset += static_cast<std::int64_t>(n);
        count -= n;
      }
      at = end;
    }
    if (count > 0) throw std::out_of_range("read past the planned copy");
  }

  // The whole copy, for small files.
  std::string Bytes() {
    std::string bytes(static_cast<std::size_t>(Size()), '\0');
    ReadAt(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
    return bytes;
  }

 private:
  const SalvagePlan& plan_;
  ByteSource& original_;
};

}  // namespace brevolt::test
