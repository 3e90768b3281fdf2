#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/file_stat.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace brevolt::platform {
namespace {

using test::TempDir;

class MemorySource final : public ByteSource {
 public:
  [[nodiscard]] std::int64_t Size() const override { return 0; }
  void ReadAt(std::int64_t, std::uint8_t*, std::size_t) override {}
};

// What the catalog compares between scans, asked by name or through the
// handle that reads the file, must agree, and follow changes to the file.
TEST(FileStatTest, ByNameAndThroughTheOpenFileAgree) {
  TempDir dir;
  const auto path = dir.Write("a.wav", "0123456789");
  const std::optional<FileStat> byName = StatFile(path);
  ASSERT_TRUE(byName.has_value());
  EXPECT_EQ(byName->size, 10);
  EXPECT_NE(byName->modifiedNs, 0);

  std::unique_ptr<ByteSource> opened = OpenExistingFile(path);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(StatOpenFile(*opened), byName);

  opened.reset();
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  const std::optional<FileStat> grown = StatFile(path);
  ASSERT_TRUE(grown.has_value());
  EXPECT_EQ(grown->size, 14);
  EXPECT_EQ(grown->index, byName->index);
  EXPECT_EQ(StatOpenFile(*OpenExistingFile(path)), grown);

  EXPECT_FALSE(StatFile(dir.path() / "missing.wav").has_value());
  EXPECT_FALSE(StatFile(dir.MakeDir("d.wav")).has_value());
  EXPECT_FALSE(StatOpenFile(MemorySource()).has_value());
}

// A file on a local disk reads its headers 1 KiB at a time: there a read
// costs little and every byte is copied (a share takes more).
TEST(OpenExistingFileTest, LocalFilesTakeSmallReads) {
  TempDir dir;
  const auto file = dir.Write("a.wav", std::string(10'000, 'x'));
  const std::unique_ptr<ByteSource> opened = OpenExistingFile(file);
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(opened->HeaderReads().first, kLocalReads.first);
  EXPECT_EQ(opened->HeaderReads().next, kLocalReads.next);
  EXPECT_EQ(opened->Size(), 10'000);
}

}  // namespace
}  // namespace brevolt::platform
