#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/file_lock.h"
#include "platform/system_error_posix.h"

namespace brevolt::platform {
namespace {

// Far beyond any real file, and far from the bytes SQLite locks.
constexpr off_t kLockedByte = off_t{1} << 62;

class PosixFileLock final : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;
  ~PosixFileLock() override { ::close(fd_); }

 private:
  int fd_;
};

bool CannotWrite(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

}  // namespace

FileLockAttempt TryLockFile(const std::filesystem::path& path) {
  FileLockAttempt attempt;
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    attempt.created = fd >= 0;
  }
  if (fd < 0) {
    attempt.outcome = CannotWrite(errno)
                          ? FileLockAttempt::Outcome::kCannotWrite
                          : FileLockAttempt::Outcome::kFailed;
    attempt.why = PosixErrorText(errno);
    return attempt;
  }
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = kLockedByte;
  range.l_len = 1;
  // A lock of the open file description where the system has them: held
  // per open, so a second open in this process is refused as well.
#ifdef F_OFD_SETLK
  const int command = F_OFD_SETLK;
#else
  const int command = F_SETLK;
#endif
  if (::fcntl(fd, command, &range) != 0) {
    const int error = errno;
    ::close(fd);
    attempt.outcome = error == EAGAIN || error == EACCES
                          ? FileLockAttempt::Outcome::kHeldElsewhere
                          : FileLockAttempt::Outcome::kFailed;
    attempt.why = PosixErrorText(error);
    return attempt;
  }
  attempt.outcome = FileLockAttempt::Outcome::kTaken;
  attempt.lock = std::make_unique<PosixFileLock>(fd);
  return attempt;
}

}  // namespace brevolt::platform
