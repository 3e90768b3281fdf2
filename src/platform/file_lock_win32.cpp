/*
 * Takes a file lock on Windows: the file is opened shared for reading, writing and deletion and
 * created empty only when missing. One byte at offset 2^62 is then locked exclusively with
 * LockFileEx, failing at once if another holder has it. The returned Win32FileLock owns the
 * handle, and closing that handle releases the lock.
 */
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/system_error_win32.h"

namespace brevolt::platform {
namespace {

// Far beyond any real file; Windows allows locks past the end of a file.
constexpr ULONGLONG kLockedByte = ULONGLONG{1} << 62;

class Win32FileLock final : public FileLock {
 public:
  explicit Win32FileLock(HANDLE handle) : handle_(handle) {}
  Win32FileLock(const Win32FileLock&) = delete;
  Win32FileLock& operator=(const Win32FileLock&) = delete;
  ~Win32FileLock() override { ::CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

}  // namespace

FileLockAttempt TryLockFile(const std::filesystem::path& path) {
  FileLockAttempt attempt;
  // Shared for everything, so that the database engine and readers can
  // open the file beside this handle.
  constexpr DWORD kShare =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE &&
      ::GetLastError() == ERROR_FILE_NOT_FOUND) {
    // CREATE_NEW rather than OPEN_ALWAYS, so `created` is true only when this call made the file;
    // a creator racing in between makes this call fail.
    handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShare,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    attempt.created = handle != INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    attempt.outcome =
        error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT
            ? FileLockAttempt::Outcome::kCannotWrite
            : FileLockAttempt::Outcome::kFailed;
    attempt.why = Win32ErrorText(error);
    return attempt;
  }
  OVERLAPPED at{};
  // The 64-bit offset is split into two halves: 2^62 gives Offset 0 and OffsetHigh 0x40000000.
  at.Offset = static_cast<DWORD>(kLockedByte & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(kLockedByte >> 32);
  // Locks one byte (low count 1, high 0); LOCKFILE_FAIL_IMMEDIATELY makes a held lock fail with
  // ERROR_LOCK_VIOLATION instead of waiting.
  if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                   0, 1, 0, &at) == 0) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    attempt.outcome = error == ERROR_LOCK_VIOLATION
                          ? FileLockAttempt::Outcome::kHeldElsewhere
                          : FileLockAttempt::Outcome::kFailed;
    attempt.why = Win32ErrorText(error);
    return attempt;
  }
  attempt.outcome = FileLockAttempt::Outcome::kTaken;
  attempt.lock = std::make_unique<Win32FileLock>(handle);
  return attempt;
}

}  // namespace brevolt::platform
