// Time as the programs take it and keep it: durations on the command line
// (a count and a unit, as in 90d) and the clock in Unix seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brevolt::cli {

// "45s", "30m", "12h", "90d" or "2w" in seconds; empty for anything else
// (no sign, no fraction, at most nine digits).
std::optional<std::int64_t> DurationSeconds(const std::string& text);

// Now, in seconds since 1970 (UTC).
std::int64_t UnixNow();

}  // namespace brevolt::cli
