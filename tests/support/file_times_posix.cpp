/*
 * Reads and sets file times through stat, chmod and utimensat so that nanoseconds survive. The
 * change time moves when the current permission bits are written back, and the modification time
 * is read from and written to st_mtim alone.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/file_times.h"

namespace brevolt::test {

// Setting the mode a file already has is still a change of its inode.
void MoveChangeTime(const std::filesystem::path& file) {
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
  ASSERT_EQ(::chmod(file.c_str(), info.st_mode & 07777), 0) << file;
}

std::int64_t ModificationTimeNs(const std::filesystem::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
         info.st_mtim.tv_nsec;
}

void SetModificationTimeNs(const std::filesystem::path& file, std::int64_t ns) {
  // UTIME_OMIT in the first slot leaves the access time untouched.
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

}  // namespace brevolt::test
