// The scan catalog in a build configured without it (BREVOLT_CATALOG=OFF, the
// default of the Windows cross-build: Debian packages no SQLite for
// mingw-w64): --catalog is refused with the reason.
#include "catalog/catalog.h"

namespace brevolt::catalog {

std::unique_ptr<Catalog> Catalog::Open(const std::filesystem::path& /*file*/) {
  throw CatalogError(
      "cannot be kept: this brevolt-scan was built without the catalog "
      "(BREVOLT_CATALOG=OFF)");
}

}  // namespace brevolt::catalog
