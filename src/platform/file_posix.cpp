// Opening, sizing and reading files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "brevolt/errors.h"
#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/folder_posix.h"
#include "platform/pread_posix.h"
#include "platform/system_error_posix.h"

namespace brevolt::platform {
namespace {

// The file system's id of the device `device`, asked of `probe` (statvfs
// on something on that device) the first time the device is met and
// remembered for the process; the device number where the system gives no
// id. Every file opened asks, so the last answer is kept per thread.
template <typename Probe>
std::uint64_t FileSystemId(dev_t device, const Probe& probe) {
  thread_local dev_t lastDevice = 0;
  thread_local std::uint64_t lastId = 0;
  if (lastId != 0 && lastDevice == device) return lastId;
  static std::mutex mutex;
  static std::unordered_map<dev_t, std::uint64_t> known;
  std::uint64_t id = 0;
  {
    const std::lock_guard lock(mutex);
    const auto found = known.find(device);
    if (found != known.end()) id = found->second;
  }
  if (id == 0) {
    struct statvfs info {};
    const bool asked = probe(info) == 0;
    id = asked && info.f_fsid != 0 ? static_cast<std::uint64_t>(info.f_fsid)
                                   : static_cast<std::uint64_t>(device);
    // A probe that failed is asked again next time.
    if (!asked) return id;
    const std::lock_guard lock(mutex);
    known.emplace(device, id);
  }
  lastDevice = device;
  lastId = id;
  return id;
}

// Whether files on `device` are served over a network (NFS, SMB, a FUSE
// file system such as sshfs, 9p, Ceph and the like), where every read is a
// round trip: asked of `fd`'s file system the first time the device is met
// and remembered for the process, as FileSystemId does. Unknown types count
// as local.
bool IsRemoteDevice(dev_t device, int fd) {
  thread_local dev_t lastDevice = 0;
  thread_local int lastRemote = -1;
  if (lastRemote >= 0 && lastDevice == device) return lastRemote != 0;
  static std::mutex mutex;
  static std::unordered_map<dev_t, bool> known;
  bool remote = false;
  {
    const std::lock_guard lock(mutex);
    const auto found = known.find(device);
    if (found != known.end()) {
      lastDevice = device;
      lastRemote = found->second ? 1 : 0;
      return found->second;
    }
  }
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  // The magic numbers of linux/magic.h and the SMB and FUSE modules.
  switch (static_cast<std::uint32_t>(info.f_type)) {
    case 0x6969U:      // NFS
    case 0xFE534D42U:  // SMB2/3
    case 0xFF534D42U:  // CIFS
    case 0x517BU:      // SMB1
    case 0x65735546U:  // FUSE
    case 0x01021997U:  // 9p
    case 0x00C36400U:  // Ceph
    case 0x5346414FU:  // AFS
    case 0x6B414653U:  // kAFS
    case 0x47504653U:  // GPFS
    case 0x0BD00BD0U:  // Lustre
      remote = true;
      break;
    default:
      break;
  }
  const std::lock_guard lock(mutex);
  known.emplace(device, remote);
  lastDevice = device;
  lastRemote = remote ? 1 : 0;
  return remote;
}

template <typename Probe>
FileStat StatOf(const struct stat& info, const Probe& probe) {
  return FileStat{
      static_cast<std::int64_t>(info.st_size),
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
          static_cast<std::int64_t>(info.st_mtim.tv_nsec),
      FileSystemId(info.st_dev, probe),
      static_cast<std::uint64_t>(info.st_ino),
      static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 +
          static_cast<std::int64_t>(info.st_ctim.tv_nsec),
      static_cast<std::uint64_t>(info.st_dev)};
}

// A read-only descriptor; reads are positional, so nothing beyond the bytes
// asked for is pulled into memory.
class PosixFile final : public ByteSource {
 public:
  PosixFile(int fd, const struct stat& info, std::string path)
      : fd_(fd),
        size_(static_cast<std::int64_t>(info.st_size)),
        stat_(StatOf(info,
                     [fd](struct statvfs& fs) { return ::fstatvfs(fd, &fs); })),
        reads_(IsRemoteDevice(info.st_dev, fd) ? kRemoteReads : kLocalReads),
        path_(std::move(path)) {}
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;
  ~PosixFile() override { ::close(fd_); }

  [[nodiscard]] std::int64_t Size() const override { return size_; }
  [[nodiscard]] ReadSizes HeaderReads() const override { return reads_; }
  [[nodiscard]] const FileStat& Stat() const { return stat_; }

  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    PreadExactly(fd_, into, count, offset,
                 [this] { return "file \"" + path_ + "\""; });
  }

  void AdviseSequential(std::int64_t offset) override {
    // Advice only: a system that ignores it reads as before.
    (void)::posix_fadvise(fd_, offset, 0, POSIX_FADV_SEQUENTIAL);
  }

 private:
  int fd_;
  std::int64_t size_;
  FileStat stat_;  // as the open found it
  ReadSizes reads_;
  std::string path_;
};

// The attributes of a file just opened. On a network file system the open
// fetched them, and statx with AT_STATX_DONT_SYNC answers from there rather
// than asking the server again (its cache is as new as the open, so a file
// changed since the last scan reads as changed); a local file system
// answers as fstat does. Where statx is missing or leaves a field out,
// fstat asks.
bool StatOpened(int fd, struct stat& info) {
  constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE |
                               STATX_INO | STATX_MTIME | STATX_CTIME;
  struct statx answer {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, kWanted, &answer) ==
          0 &&
      (answer.stx_mask & kWanted) == kWanted) {
    info = {};
    info.st_dev = makedev(answer.stx_dev_major, answer.stx_dev_minor);
    info.st_ino = answer.stx_ino;
    info.st_mode = answer.stx_mode;
    info.st_size = static_cast<off_t>(answer.stx_size);
    info.st_mtim = {answer.stx_mtime.tv_sec, answer.stx_mtime.tv_nsec};
    info.st_ctim = {answer.stx_ctime.tv_sec, answer.stx_ctime.tv_nsec};
    return true;
  }
  return ::fstat(fd, &info) == 0;
}

int OpenForReading(int folder, const char* name) {
  // The type is tested on the opened file, so the open must be harmless
  // for anything that is not a file: O_NONBLOCK keeps a FIFO from blocking
  // it, O_NOCTTY keeps a terminal from becoming ours. O_NOATIME keeps a
  // scan from touching access times where the caller owns the file;
  // elsewhere the system refuses it and we go without.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
#ifdef O_NOATIME
  const int fd = ::openat(folder, name, kFlags | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
#endif
  return ::openat(folder, name, kFlags);
}

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, bool owned) : fd_(fd), owned_(owned) {}
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;
  ~PosixWritableFile() override {
    if (owned_) ::close(fd_);
  }

  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t put = ::write(fd_, bytes.data(), bytes.size());
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) {
        throw EWriteError("Stream write error", PosixErrorText(errno),
                          errno == EPIPE);
      }
      if (put == 0) throw EWriteError("Stream write error", "Nothing written");
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

 private:
  int fd_;
  bool owned_;
};

bool FileExistsAt(int folder, const char* name) {
  struct stat info {};
  return ::fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

// Opens `name`, relative to `folder` unless it is absolute.
std::unique_ptr<ByteSource> OpenExistingFileAt(int folder, const char* name,
                                               const NativeString& path) {
  const int fd = OpenForReading(folder, name);
  if (fd < 0) {
    const int error = errno;
    if (!FileExistsAt(folder, name)) return nullptr;
    throw EFOpenError("Cannot open file \"" + path + "\". " +
                      PosixErrorText(error));
  }
  struct stat info {};
  if (!StatOpened(fd, info) || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixFile>(fd, info, path);
}

std::optional<FileStat> StatAt(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, 0) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  // The file's folder is on the file's device but where the file is a
  // mount point of its own, which a bind mount of one file makes; then the
  // path is asked.
  return StatOf(info, [&](struct statvfs& fs) {
    if (folder != AT_FDCWD && name[0] != '/') {
      struct stat folderInfo {};
      if (::fstat(folder, &folderInfo) == 0 &&
          folderInfo.st_dev == info.st_dev) {
        return ::fstatvfs(folder, &fs);
      }
    }
    return folder == AT_FDCWD || name[0] == '/' ? ::statvfs(name, &fs) : -1;
  });
}

}  // namespace

std::optional<FileStat> StatFile(const std::filesystem::path& path) {
  return StatAt(AT_FDCWD, path.c_str());
}

std::optional<FileStat> StatFileIn(const FolderHandle& folder,
                                   const NativeChar* name,
                                   const NativeString& /*path*/) {
  return StatAt(static_cast<const PosixFolder&>(folder).fd(), name);
}

std::optional<FileStat> StatOpenFile(const ByteSource& file) {
  const auto* opened = dynamic_cast<const PosixFile*>(&file);
  if (opened == nullptr) return std::nullopt;
  return opened->Stat();
}

bool FileExists(const std::filesystem::path& path) {
  return FileExistsAt(AT_FDCWD, path.c_str());
}

std::unique_ptr<ByteSource> OpenExistingFile(
    const std::filesystem::path& path) {
  return OpenExistingFileAt(AT_FDCWD, path.c_str(), path.native());
}

std::unique_ptr<ByteSource> OpenExistingFileIn(const FolderHandle& folder,
                                               const NativeChar* name,
                                               const NativeString& path) {
  return OpenExistingFileAt(static_cast<const PosixFolder&>(folder).fd(), name,
                            path);
}

std::unique_ptr<WritableFile> CreateWritableFile(
    const std::filesystem::path& path) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    throw EFCreateError("Cannot create file \"" + path.string() + "\". " +
                        PosixErrorText(errno));
  }
  return std::make_unique<PosixWritableFile>(fd, true);
}

std::unique_ptr<WritableFile> StandardOutput() {
  return std::make_unique<PosixWritableFile>(STDOUT_FILENO, false);
}

}  // namespace brevolt::platform
