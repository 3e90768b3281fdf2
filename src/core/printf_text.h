// Message text with numbers in it, by printf's rules, so that a message
// reads the same on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace brevolt {

// `pattern` filled in with `values` as snprintf does; at most 255
// characters, which every message here stays well within.
template <typename... Values>
std::string PrintfText(const char* pattern, Values... values) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

// %lld and %llu take (unsigned) long long, whatever the fixed-width types
// are on the platform.
inline long long Ll(std::int64_t value) {
  return static_cast<long long>(value);
}
inline unsigned long long Ull(std::uint64_t value) {
  return static_cast<unsigned long long>(value);
}

}  // namespace brevolt
