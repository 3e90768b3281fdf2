/*
 * Provides the Windows form of the file-time helpers. The change time moves when the read-only
 * attribute is flipped and restored. The modification time passes through FILETIME, a count of 100
 * ns steps from 1601, and is converted to and from nanoseconds since 1970.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include "support/file_times.h"

namespace brevolt::test {
namespace {

// 100-nanosecond intervals from 1601 to 1970.
constexpr std::int64_t kEpochDifference = 116444736000000000;

HANDLE OpenForTimes(const std::filesystem::path& file, DWORD access) {
  // All three share modes let the open succeed on a file that other handles already hold with
  // compatible sharing.
  return ::CreateFileW(file.c_str(), access,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// A change of attributes moves the change time; turning the read-only
// attribute on and off again leaves the attributes as they were.
void MoveChangeTime(const std::filesystem::path& file) {
  const DWORD attributes = ::GetFileAttributesW(file.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << file;
  ASSERT_TRUE(
      ::SetFileAttributesW(file.c_str(), attributes ^ FILE_ATTRIBUTE_READONLY))
      << file;
  // Restoring the original bits is itself a second attribute change, and it leaves the attributes
  // exactly as they were found.
  ASSERT_TRUE(::SetFileAttributesW(file.c_str(), attributes)) << file;
}

std::int64_t ModificationTimeNs(const std::filesystem::path& file) {
  const HANDLE handle = OpenForTimes(file, FILE_READ_ATTRIBUTES);
  EXPECT_NE(handle, INVALID_HANDLE_VALUE) << file;
  FILETIME written{};
  EXPECT_TRUE(::GetFileTime(handle, nullptr, nullptr, &written)) << file;
  ::CloseHandle(handle);
  ULARGE_INTEGER value;
  value.LowPart = written.dwLowDateTime;
  value.HighPart = written.dwHighDateTime;
  // Example: a FILETIME of kEpochDifference + 15 gives 15 * 100 = 1500 ns.
  return (static_cast<std::int64_t>(value.QuadPart) - kEpochDifference) * 100;
}

void SetModificationTimeNs(const std::filesystem::path& file, std::int64_t ns) {
  const HANDLE handle = OpenForTimes(file, FILE_WRITE_ATTRIBUTES);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << file;
  ULARGE_INTEGER value;
  // Dividing by 100 drops anything below 100 ns: 1999 ns is stored as 19 ticks and reads back as
  // 1900.
  value.QuadPart = static_cast<ULONGLONG>(ns / 100 + kEpochDifference);
  FILETIME written{value.LowPart, value.HighPart};
  EXPECT_TRUE(::SetFileTime(handle, nullptr, nullptr, &written)) << file;
  ::CloseHandle(handle);
}

}  // namespace brevolt::test
