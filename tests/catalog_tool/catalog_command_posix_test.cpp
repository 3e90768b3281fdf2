// brevolt-catalog export of a name that only POSIX file systems hold:
// bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalog_tool/catalog_command.h"
#include "scan/scan_test_support.h"

namespace brevolt::catalog_tool {
namespace {

// Exported with the scan's escape for the byte 0xFF, which a JSON parser
// refuses alone, so that the name comes back as it is on disk.
TEST(CatalogCommandPosixTest, ExportEscapesNamesThatAreNotUtf8) {
  test::TempDir tree;
  test::TempDir work;
  tree.Write("\xff-odd.wav", test::ValidWav());
  tree.Write("plain.wav", test::ValidWav());
  const std::string db = (work.path() / "c.db").string();
  scan::Scan({"-q", "--catalog", db, tree.path().string()});
  const test::Outcome files =
      test::RunInProcess(RunCatalog, {"export", db}, "", nullptr);
  ASSERT_EQ(files.status, 0) << files.err;
  const std::vector<std::string> lines = test::Lines(files.out);
  ASSERT_EQ(lines.size(), 2U);
  // In the order of the names' bytes.
  EXPECT_EQ(nlohmann::json::parse(lines[0])["name"], "plain.wav");
  EXPECT_NE(lines[1].find(R"("name": "\udcff-odd.wav")"), std::string::npos)
      << lines[1];
}

}  // namespace
}  // namespace brevolt::catalog_tool
