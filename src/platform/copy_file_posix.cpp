// Writing a salvaged copy on POSIX systems: copy_file_range where Linux
// offers it, pread and write otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "brevolt/errors.h"
#include "platform/copy_file.h"
#include "platform/files.h"
#include "platform/system_error_posix.h"

namespace brevolt::platform {
namespace {

// The reader's own ByteSource for reads, and a second read-only descriptor
// of the same file for the kernel's copy.
class PosixCopySource final : public CopySource {
 public:
  // Takes ownership of both `reader` and `fd`; the destructor closes the descriptor.
  PosixCopySource(std::unique_ptr<ByteSource> reader, int fd)
      : reader_(std::move(reader)), fd_(fd) {}
  PosixCopySource(const PosixCopySource&) = delete;
  PosixCopySource& operator=(const PosixCopySource&) = delete;
  ~PosixCopySource() override { ::close(fd_); }

  [[nodiscard]] std::int64_t Size() const override { return reader_->Size(); }
  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    reader_->ReadAt(offset, into, count);
  }
  [[nodiscard]] int fd() const { return fd_; }

 private:
  std::unique_ptr<ByteSource> reader_;
  int fd_;
};

// Turns an errno into the EWriteError that every write failure of the copy raises.
[[noreturn]] void WriteFailed(int error) {
  throw EWriteError("Stream write error", PosixErrorText(error));
}

class PosixNewCopy final : public NewCopy {
 public:
  explicit PosixNewCopy(int fd) : fd_(fd) {}
  PosixNewCopy(const PosixNewCopy&) = delete;
  PosixNewCopy& operator=(const PosixNewCopy&) = delete;
  ~PosixNewCopy() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // write may put fewer bytes than asked; the loop resumes after each partial write, retries
      // an interrupted one and treats a write of zero as a full disk.
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) WriteFailed(errno);
      if (put == 0) WriteFailed(ENOSPC);
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

  void CopyFrom(ByteSource& source, std::int64_t offset,
                std::int64_t count) override {
#ifdef __linux__
    // Only a PosixCopySource carries a descriptor the kernel can copy from; any other source, and
    // every system but Linux, goes through the buffer.
    if (auto* file = dynamic_cast<PosixCopySource*>(&source)) {
      if (KernelCopy(file->fd(), offset, count)) return;
    }
#endif
    CopyThroughBuffer(source, offset, count);
  }

  void SyncAndClose() override {
    if (::fsync(fd_) != 0) WriteFailed(errno);
    const int fd = fd_;
    // The member is marked closed before close is called, so the destructor never closes the
    // descriptor a second time, even when close fails and this throws.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) WriteFailed(errno);
  }

 private:
#ifdef __linux__
  // Copies in the kernel; false, with nothing copied, when the system
  // cannot copy between these two files (another file system, an old
  // kernel), so that the caller copies through a buffer.
  bool KernelCopy(int in, std::int64_t offset, std::int64_t count) {
    bool copied = false;
    while (count > 0) {
      // copy_file_range advances `from` itself; it is rebuilt from `offset` on each pass, so a
      // retried call starts where the last success ended.
      auto from = static_cast<off_t>(offset);
      // At most 1 GiB per call: a 3 GiB range takes three calls.
      const auto chunk =
          static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 30));
      const ssize_t n = ::copy_file_range(in, &from, fd_, nullptr, chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      // A refusal falls back to the buffer only before any byte has landed; once some are copied,
      // the same errors are raised as write failures, so no range is written twice.
      if (n < 0 && !copied &&
          (errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
           errno == EOPNOTSUPP || errno == EBADF)) {
        return false;
      }
      if (n < 0) WriteFailed(errno);
      // Zero bytes copied means the original ended before `offset + count`.
      if (n == 0) {
        throw EReadError("Cannot read the original. Unexpected end of file");
      }
      copied = true;
      offset += n;
      count -= n;
    }
    return true;
  }
#endif

  int fd_;
};

// An empty folder (a bare file name) means the current one; a folder that cannot be opened is left
// unsynced.
void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::unique_ptr<CopySource> OpenCopySource(const std::filesystem::path& path) {
  std::unique_ptr<ByteSource> reader = OpenExistingFile(path);
  if (!reader) return nullptr;
  // O_NOATIME as the reader opens it: a copy leaves the original's times
  // as they were, where the caller owns it.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  int fd = -1;
#ifdef O_NOATIME
  // O_NOATIME is refused with EPERM to a caller that does not own the file, which is then opened
  // without it.
  fd = ::open(path.c_str(), kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = ::open(path.c_str(), kFlags);
#else
  fd = ::open(path.c_str(), kFlags);
#endif
  if (fd < 0) {
    throw EFOpenError("Cannot open file \"" + path.string() + "\". " +
                      PosixErrorText(errno));
  }
  // The source owns the reader and the second descriptor together.
  return std::make_unique<PosixCopySource>(std::move(reader), fd);
}

std::unique_ptr<NewCopy> CreateNewCopy(const std::filesystem::path& path) {
  // O_EXCL makes creation fail on an existing name, so no existing file is ever overwritten here.
  const int fd = ::open(
      path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    throw EFCreateError("Cannot create file \"" + path.string() + "\". " +
                        PosixErrorText(errno));
  }
  return std::make_unique<PosixNewCopy>(fd);
}

bool RenameCopy(const std::filesystem::path& from,
                const std::filesystem::path& to, bool replace) {
  int result = 0;
  if (replace) {
    result = ::rename(from.c_str(), to.c_str());
  } else {
#ifdef RENAME_NOREPLACE
    // RENAME_NOREPLACE refuses an existing `to` in one step; EINVAL or ENOSYS, from a file system
    // or kernel without it, falls through to the hard link below.
    result = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                         RENAME_NOREPLACE);
    if (result != 0 && errno == EEXIST) return false;
    if (result != 0 && (errno == EINVAL || errno == ENOSYS))
#endif
    {
      // A hard link fails on an existing name, where rename would replace.
      result = ::link(from.c_str(), to.c_str());
      if (result != 0 && errno == EEXIST) return false;
      // The link leaves both names in place; the temporary one is then removed, and a failure of
      // that unlink is ignored.
      if (result == 0) ::unlink(from.c_str());
    }
  }
  if (result != 0) throw EOSError(PosixErrorText(errno));
  // Flushes the folder holding the new name so that the rename itself reaches the device.
  SyncFolder(to.parent_path());
  return true;
}

void RemoveCopy(const std::filesystem::path& path) noexcept {
  ::unlink(path.c_str());
}

}  // namespace brevolt::platform
