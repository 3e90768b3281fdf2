// The POSIX file services against a real temporary folder.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "brevolt/errors.h"
#include "platform/charset.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

namespace brevolt::platform {
namespace {

using test::TempDir;

// FileExists answers true only when the path, after following links, ends at a regular file. Every
// case here is named .wav, so the extension plays no part: a folder, a FIFO, a link to a folder, a
// link whose target is missing, and the character device /dev/null are all refused.
TEST(FileExistsTest, OnlyRegularFilesAndLinksToThem) {
  TempDir dir;
  const auto file = dir.Write("a.wav", "x");
  const auto folder = dir.MakeDir("d.wav");
  const auto fifo = dir.path() / "fifo.wav";
  // The FIFO checks below test nothing unless the FIFO exists, so a failure to make it stops the
  // test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(file, dir.path() / "link.wav");
  std::filesystem::create_symlink(folder, dir.path() / "dirlink.wav");
  // Nothing named "gone" is ever created, so this link dangles from the start.
  std::filesystem::create_symlink(dir.path() / "gone",
                                  dir.path() / "dangling.wav");

  EXPECT_TRUE(FileExists(file));
  EXPECT_TRUE(FileExists(dir.path() / "link.wav"));
  EXPECT_FALSE(FileExists(folder));
  EXPECT_FALSE(FileExists(fifo));
  EXPECT_FALSE(FileExists(dir.path() / "dirlink.wav"));
  EXPECT_FALSE(FileExists(dir.path() / "dangling.wav"));
  EXPECT_FALSE(FileExists(dir.path() / "missing.wav"));
  EXPECT_FALSE(FileExists("/dev/null"));
}

// A file cut short after it was opened: the read names it and says why.
TEST(OpenExistingFileTest, AReadPastAShrunkenEndNamesTheFile) {
  TempDir dir;
  const auto path = dir.Write("cut.wav", std::string(100, 'x'));
  const auto file = OpenExistingFile(path);
  ASSERT_NE(file, nullptr);
  // The file shrinks to 10 bytes after it was opened, so a 50-byte read from offset 20 lies wholly
  // past the new end. It must throw EReadError with the quoted path and the reason, not return
  // short.
  std::filesystem::resize_file(path, 10);
  std::uint8_t bytes[50];
  try {
    file->ReadAt(20, bytes, sizeof(bytes));
    // This line is reached only if ReadAt returned without throwing.
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot read file \"" + path.string() +
                                         "\". Unexpected end of file");
  }
}

TEST(ExtensionOfTest, EndsAtTheSeparator) {
  struct Case {
    const char* path;
    const char* extension;
  };
  // The extension runs from the last dot in the final name. "/a.d/b" gives nothing because its
  // only dot is in a folder name. "/a/b." gives the lone dot, a name that starts with a dot counts
  // whole, "b.tar.gz" gives only ".gz", and an empty path gives an empty extension.
  for (const Case& c : std::vector<Case>{{"/a/b.wav", ".wav"},
                                         {"/a.d/b", ""},
                                         {"/a/b.", "."},
                                         {"/a/.wav", ".wav"},
                                         {"b.tar.gz", ".gz"},
                                         {"/a/b\\c.wav", ".wav"},
                                         {"c:x", ""},
                                         {"", ""}}) {
    // Each failure is tagged with the path being tried, since all the cases share one EXPECT.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtensionOf(c.path), c.extension);
  }
}

TEST(AnsiToUtf8Test, Windows1252) {
  EXPECT_EQ(AnsiToUtf8("LIST"), "LIST");
  // The expected text shows how the range 0x80 to 0x9F is treated. 0x80 and 0x9F take their code
  // page characters. 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which the code page leaves unassigned, come
  // back as the code point of the same number.
  EXPECT_EQ(AnsiToUtf8("\x80\x81\x8D\x8F\x90\x9D\x9F"),
            "\u20AC\u0081\u008D\u008F\u0090\u009D\u0178");
  // Bytes from 0xA0 up map to the code point of the same value, each written as two UTF-8 bytes.
  EXPECT_EQ(AnsiToUtf8("\xA0\xE9\xFF"), "\u00A0\u00E9\u00FF");
}

TEST(OpenExistingFileTest, NothingButRegularFiles) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain open of a FIFO for reading would wait for a writer, so the check must refuse it
  // without hanging the test.
  EXPECT_EQ(OpenExistingFile(fifo), nullptr);  // and does not block
  EXPECT_EQ(OpenExistingFile(dir.MakeDir("d.wav")), nullptr);
  EXPECT_EQ(OpenExistingFile(dir.path() / "missing.wav"), nullptr);
  // /dev/null exists and can be opened, but it is a character device, so it is refused like the
  // FIFO and the folder.
  EXPECT_EQ(OpenExistingFile("/dev/null"), nullptr);
}

TEST(OpenExistingFileTest, ReadsAtPositions) {
  TempDir dir;
  const auto path = dir.Write("a.wav", "0123456789");
  const auto file = OpenExistingFile(path);
  // Size is the length in bytes, 10 for "0123456789".
  EXPECT_EQ(file->Size(), 10);
  std::uint8_t bytes[3] = {};
  // The offset is absolute: three bytes from offset 7 are the last three characters.
  file->ReadAt(7, bytes, 3);
  EXPECT_EQ(std::string(bytes, bytes + 3), "789");
}

TEST(OpenExistingFileTest, UnreadableFile) {
  // Root passes permission bits, so the open would succeed and the test would fail for the wrong
  // reason.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  TempDir dir;
  const auto path = dir.Write("locked.wav", "x");
  // All read, write and execute bits are removed from the file.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  try {
    // A missing file or a FIFO gives nullptr, but an existing file that cannot be opened throws
    // EFOpenError, with the system's reason after the quoted path.
    OpenExistingFile(path);
    ADD_FAILURE() << "opened an unreadable file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.what(),
              "Cannot open file \"" + path.string() + "\". Permission denied");
  }
}

TEST(CreateWritableFileTest, ReplacesAndReportsFailure) {
  TempDir dir;
  const auto path = dir.Write("out.txt", "a much longer old content");
  // The old content is 25 bytes and only 3 remain, so the file is truncated rather than
  // overwritten in place.
  CreateWritableFile(path)->Write("new");
  EXPECT_EQ(std::filesystem::file_size(path), 3U);
  const auto bad = dir.path() / "no" / "such" / "out.txt";
  try {
    // A missing parent folder throws EFCreateError carrying the system's reason; it does not
    // return null.
    CreateWritableFile(bad);
    ADD_FAILURE() << "created in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.what(), "Cannot create file \"" + bad.string() +
                            "\". No such file or directory");
  }
}

// A file in a folder the walk has open is opened by its name relative to
// that folder: the same verdicts as by path, and no path is resolved again
// (the folder may even have moved since it was listed).
TEST(OpenExistingFileTest, RelativeToAnOpenFolder) {
  TempDir dir;
  dir.Write("takes/a.wav", "0123456789");
  dir.MakeDir("takes/d.wav");
  ASSERT_EQ(::mkfifo((dir.path() / "takes" / "fifo.wav").c_str(), 0600), 0);
  // The folder is given with a trailing separator. Passing nullptr means no reason text is wanted
  // if the open fails.
  auto listing =
      RealDirectoryLister().Open(dir.path().native() + "/takes/", nullptr);
  ASSERT_NE(listing, nullptr);
  // The folder handle is shared, so it can still be used by the opens below after the rename.
  const std::shared_ptr<FolderHandle> folder = listing->Folder();
  ASSERT_NE(folder, nullptr);
  // The identity of the open listing must equal a lookup by path, here written without the
  // trailing slash.
  EXPECT_EQ(listing->Identity(),
            RealDirectoryLister().Identify(dir.path().native() + "/takes"));

  // After the rename, nothing exists at old / "a.wav". A successful open below can therefore only
  // come through the folder handle.
  std::filesystem::rename(dir.path() / "takes", dir.path() / "moved");
  const auto old = dir.path() / "takes";
  const auto file = OpenExistingFileIn(*folder, "a.wav", old / "a.wav");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 10);
  // The missing file, the folder and the FIFO are refused by name, as they are by path.
  for (const char* name : {"missing.wav", "d.wav", "fifo.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(OpenExistingFileIn(*folder, name, old / name), nullptr);
  }
}

}  // namespace
}  // namespace brevolt::platform
