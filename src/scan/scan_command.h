// brevolt-scan as a function, so that tests run it in-process with their
// own streams.
#pragma once

#include <string>
#include <vector>

#include "brevolt/directory_lister.h"
#include "cli/console.h"

namespace brevolt::scan {

// Exit statuses.
inline constexpr int kAllPassed = 0;
inline constexpr int kSomeDamaged = 1;
// kTrouble (2) wins over kSomeDamaged; kInterrupted is 130.
using cli::Console;
using cli::kInterrupted;
using cli::kTrouble;

// `args` excludes the program name. The folders are listed by `lister`
// (the system's unless given), so that tests can walk a made-up tree.
int RunScan(const std::vector<std::string>& args, Console& console);
int RunScan(const std::vector<std::string>& args, Console& console,
            DirectoryLister& lister);

}  // namespace brevolt::scan
