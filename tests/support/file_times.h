// A file's times as the tests set them: the change time moved alone, and
// the modification time read and put back to the nanosecond (or to the
// 100 ns that Windows keeps), which std::filesystem does not do everywhere.
#pragma once

#include <cstdint>
#include <filesystem>

namespace brevolt::test {

// Moves a file's change time and nothing else that a scan compares: its
// size, its time of writing, its identity and its contents stay.
void MoveChangeTime(const std::filesystem::path& file);

// The modification time in nanoseconds since 1970, and setting it.
std::int64_t ModificationTimeNs(const std::filesystem::path& file);
void SetModificationTimeNs(const std::filesystem::path& file, std::int64_t ns);

}  // namespace brevolt::test
