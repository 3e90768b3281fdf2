// --shard K/N: which files one of N runs inspects. A walked file belongs to
// the shard of its folder, named relative to the walked operand; a file
// named directly to the shard of its own path as given. N runs over the
// same tree, with K from 1 to N, inspect every file exactly once, on any
// machine: the hash is FNV-1a of the path's UTF-8 bytes with '/' between
// names.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevolt::scan {

class Shard {
 public:
  // The whole tree: one run takes every file.
  Shard() = default;
  // "K/N" with 1 <= K <= N <= kMaxShards; empty for anything else.
  static std::optional<Shard> Parse(std::string_view text);

  static constexpr std::uint32_t kMaxShards = 1'000'000;

  // Whether this run takes the files of `path` (relative folder, or a file
  // named directly), its UTF-8 bytes with '/' between names.
  [[nodiscard]] bool Takes(std::string_view path) const;
  [[nodiscard]] bool Whole() const { return count_ == 1; }

 private:
  Shard(std::uint32_t index, std::uint32_t count)
      : index_(index), count_(count) {}
  std::uint32_t index_ = 0;  // K - 1
  std::uint32_t count_ = 1;
};

}  // namespace brevolt::scan
