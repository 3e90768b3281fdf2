// brevolt-salvage as a function, so that tests run it in-process with their
// own streams: a repaired copy of each recoverable WAV file, the original
// left untouched.
#pragma once

#include <string>
#include <vector>

#include "brevolt/directory_lister.h"
#include "cli/console.h"

namespace brevolt::salvage {

using cli::Console;

// Exit statuses.
inline constexpr int kAllSalvaged = 0;  // everything that needed it
inline constexpr int kSomeNotSalvaged = 1;
// Usage error, a file or folder that could not be read, a copy or the
// report that could not be written. It wins over kSomeNotSalvaged.
inline constexpr int kTrouble = 2;
inline constexpr int kInterrupted = 130;

// `args` excludes the program name. The folders are listed by `lister`
// (the system's unless given), so that tests can walk a made-up tree.
int RunSalvage(const std::vector<std::string>& args, Console& console);
int RunSalvage(const std::vector<std::string>& args, Console& console,
               DirectoryLister& lister);

}  // namespace brevolt::salvage
