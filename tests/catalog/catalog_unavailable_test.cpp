// A brevolt-scan built without the catalog says so when asked for one,
// before it reads a file, and writes no database.
#include <filesystem>

#include "scan/scan_test_support.h"

namespace brevolt::scan {
namespace {

TEST_F(ScanCommandTest, ACatalogIsRefusedWithTheReasonWhereTheBuildHasNone) {
  const std::filesystem::path catalog =
      dir_.path().parent_path() /
      (dir_.path().filename().string() + "-catalog.db");
  const Outcome run = Scan({"-q", "--catalog", catalog.string(), Root()});
  EXPECT_EQ(run.status, kTrouble);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("built without the catalog (BREVOLT_CATALOG=OFF)"),
            std::string::npos)
      << run.err;
  EXPECT_FALSE(std::filesystem::exists(catalog));
}

}  // namespace
}  // namespace brevolt::scan
