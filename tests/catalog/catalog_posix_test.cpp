// brevolt-scan --catalog with what only POSIX systems give a test: folder
// links any user may make, and permissions that keep a user out.
#include <unistd.h>

#include "catalog/catalog_test_support.h"

namespace brevolt::scan {
namespace {

// The walk enters a folder once, under the first path that reaches it;
// links named before their target make that path a link's. The folder's
// rows stay where they are, and a root reached by a link is the same root.
TEST_F(CatalogTest, FoldersReachedThroughLinksKeepTheirRows) {
  ASSERT_EQ(Catalogued({"--report-missing"}).status, kSomeDamaged);
  for (const char* link : {"link1", "link2", "link3"}) {
    fs::create_directory_symlink(tree_.path() / "takes", tree_.path() / link);
  }
  const fs::path rootLink = work_.path() / "root-link";
  fs::create_directory_symlink(tree_.path(), rootLink);
  struct Case {
    const char* name;
    std::string root;
  };
  for (const Case& c : {Case{"links to a folder", Root()},
                        Case{"a link to the root", rootLink.string()}}) {
    SCOPED_TRACE(c.name);
    const Outcome run = Scan({"-q", "-f", "jsonl", "--all", "--catalog",
                              catalog_.string(), "--report-missing", c.root});
    EXPECT_EQ(run.status, kSomeDamaged) << run.err;
    EXPECT_EQ(MissingPaths(run.out), std::set<std::string>{});
    const auto rows = Rows(run.out);
    EXPECT_EQ(rows.size(), 7U);
    EXPECT_EQ(PathsWhere(run.out, "cached").size(), rows.size());
  }
  EXPECT_EQ(FolderKeys(catalog_).size(), 3U);
}

TEST_F(CatalogTest, AReadOnlyCatalogIsRefused) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes every file";
  Catalogued({});
  fs::permissions(catalog_, fs::perms::owner_read);
  const Outcome run = Catalogued({});
  EXPECT_EQ(run.status, kTrouble);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("is read-only"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace brevolt::scan
