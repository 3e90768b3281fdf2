// brevolt-catalog: upkeep of brevolt-scan's catalogs. Merges catalogs kept
// by many machines into one, prunes the rows of files gone for good, and
// exports rows, history and runs as jsonl or csv.
#pragma once

#include <string>
#include <vector>

#include "cli/console.h"

namespace brevolt::catalog_tool {

// Runs brevolt-catalog with `args` (without the program name); returns the
// exit status: 0 done, 2 otherwise.
int RunCatalog(const std::vector<std::string>& args, cli::Console& console);

}  // namespace brevolt::catalog_tool
