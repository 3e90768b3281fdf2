// The scan catalog where this build has no SQLite (the Windows cross-build:
// Debian packages no SQLite for mingw-w64): --catalog is refused.
#include "cli/catalog.h"

namespace brevolt::cli {

std::unique_ptr<Catalog> Catalog::Open(const std::filesystem::path& /*file*/) {
  throw CatalogError(
      "cannot be kept: this brevolt-scan was built without SQLite");
}

}  // namespace brevolt::cli
