// Durations as the programs take them on the command line: a count and a
// unit, as in 90d.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brevolt::cli {

// "45s", "30m", "12h", "90d" or "2w" in seconds; empty for anything else
// (no sign, no fraction, at most nine digits).
std::optional<std::int64_t> DurationSeconds(const std::string& text);

}  // namespace brevolt::cli
