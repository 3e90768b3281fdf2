/*
 * Parses "K/N" into a zero-based index and a count, and assigns a path to shard hash % count using
 * FNV-1a.
 */
#include "scan/shard.h"

#include <charconv>

#include "core/fnv1a.h"

namespace brevolt::scan {
namespace {

std::optional<std::uint32_t> Number(std::string_view text) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Rejects empty text, values past uint32 range and trailing characters such as "2x".
  if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Shard> Shard::Parse(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto k = Number(text.substr(0, slash));
  const auto n = Number(text.substr(slash + 1));
  // Requiring 1 <= K <= N also guarantees N >= 1, so Takes never takes a remainder by zero.
  if (!k || !n || *k < 1 || *k > *n || *n > kMaxShards) return std::nullopt;
  // For "2/3" this stores index 1, which Takes matches when the hash % 3 == 1.
  return Shard(*k - 1, *n);
}

bool Shard::Takes(std::string_view path) const {
  if (count_ == 1) return true;
  // A trailing '/' does not change which folder is meant.
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return Fnv1a().AddBytes(path).Value() % count_ == index_;
}

}  // namespace brevolt::scan
