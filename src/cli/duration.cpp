/*
 * Turns a count with a unit letter into seconds, and reads the clock in Unix seconds.
 */
#include "cli/duration.h"

#include <chrono>
#include <utility>

namespace brevolt::cli {

std::optional<std::int64_t> DurationSeconds(const std::string& text) {
  constexpr std::size_t kMaxDigits = 9;
  constexpr std::int64_t kMinute = 60;
  constexpr std::int64_t kHour = 60 * kMinute;
  constexpr std::int64_t kDay = 24 * kHour;
  constexpr std::pair<char, std::int64_t> kUnits[] = {
      {'s', 1}, {'m', kMinute}, {'h', kHour}, {'d', kDay}, {'w', 7 * kDay}};
  // The length allows one to nine digits plus the unit, so stoll cannot overflow: 999,999,999w ×
  // 604,800 is about 6.0e14. For example, "90d" gives 90 × 86,400 = 7,776,000.
  if (text.size() < 2 || text.size() > kMaxDigits + 1) return std::nullopt;
  const std::string digits = text.substr(0, text.size() - 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  for (const auto& [letter, seconds] : kUnits) {
    if (text.back() == letter) return std::stoll(digits) * seconds;
  }
  return std::nullopt;
}

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace brevolt::cli
