// FNV-1a, 64 bits: a quick hash that gives the same value on every machine
// and in every version, for what must be stable across runs (a shard's share
// of the folders, a catalog row's check).
#pragma once

#include <cstdint>
#include <string_view>

namespace brevolt {

class Fnv1a {
 public:
  Fnv1a& AddBytes(std::string_view bytes) {
    for (const char c : bytes) Mix(static_cast<unsigned char>(c));
    return *this;
  }
  // The eight bytes of `value`, least significant first.
  Fnv1a& AddU64(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) Mix((value >> (8 * i)) & 0xFF);
    return *this;
  }
  [[nodiscard]] std::uint64_t Value() const { return hash_; }

 private:
  void Mix(std::uint64_t byte) { hash_ = (hash_ ^ byte) * 0x100000001b3ULL; }

  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

}  // namespace brevolt
