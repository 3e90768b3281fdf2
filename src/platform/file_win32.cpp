// Opening, sizing and reading files on Windows.
#include <windows.h>

#include "brevolt/errors.h"
#include "platform/file_stat.h"
#include "platform/files.h"
#include "platform/system_error_win32.h"

namespace brevolt::platform {
namespace {

std::string PathText(const std::filesystem::path& path) {
  return WideToUtf8(path.native());
}

// A read-only handle; every read names its position, so nothing beyond the
// bytes asked for is pulled into memory.
class Win32File final : public ByteSource {
 public:
  Win32File(HANDLE handle, std::int64_t size, ReadSizes reads, std::string path)
      : handle_(handle), size_(size), reads_(reads), path_(std::move(path)) {}
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;
  ~Win32File() override { ::CloseHandle(handle_); }

  [[nodiscard]] std::int64_t Size() const override { return size_; }
  [[nodiscard]] ReadSizes HeaderReads() const override { return reads_; }
  [[nodiscard]] HANDLE Handle() const { return handle_; }

  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    while (count > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
      at.OffsetHigh =
          static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
      const DWORD chunk =
          count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
      DWORD got = 0;
      if (!::ReadFile(handle_, into, chunk, &got, &at) || got == 0) {
        const DWORD error = ::GetLastError();
        throw EReadError("Cannot read file \"" + path_ + "\". " +
                         (got == 0 && error == ERROR_SUCCESS
                              ? "Unexpected end of file"
                              : Win32ErrorText(error)));
      }
      into += got;
      offset += got;
      count -= got;
    }
  }

 private:
  HANDLE handle_;
  std::int64_t size_;
  ReadSizes reads_;
  std::string path_;
};

// Whether the file lies on a network share, where every read is a round
// trip: the network redirector answers the remote-protocol query from its
// connection, a local file system refuses it.
bool IsRemote(HANDLE handle) {
  FILE_REMOTE_PROTOCOL_INFO protocol{};
  return ::GetFileInformationByHandleEx(handle, FileRemoteProtocolInfo,
                                        &protocol, sizeof protocol) != 0;
}

class Win32WritableFile final : public WritableFile {
 public:
  Win32WritableFile(HANDLE handle, bool owned)
      : handle_(handle), owned_(owned) {}
  Win32WritableFile(const Win32WritableFile&) = delete;
  Win32WritableFile& operator=(const Win32WritableFile&) = delete;
  ~Win32WritableFile() override {
    if (owned_) ::CloseHandle(handle_);
  }

  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD put = 0;
      if (!::WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()),
                       &put, nullptr)) {
        const DWORD error = ::GetLastError();
        throw EWriteError("Stream write error", Win32ErrorText(error),
                          error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE);
      }
      if (put == 0) throw EWriteError("Stream write error", "Nothing written");
      bytes.remove_prefix(put);
    }
  }

 private:
  HANDLE handle_;
  bool owned_;
};

// FILETIME counts 100 ns since 1601; 11644473600 s lie before 1970.
constexpr std::int64_t kEpochDifference = 11'644'473'600LL * 10'000'000;

// What the handle tells of its file; the change time comes from the basic
// information, which GetFileInformationByHandle does not give.
FileStat StatOf(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  const auto join = [](DWORD hi, DWORD lo) {
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
  };
  const auto ticks = static_cast<std::int64_t>(join(
      info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  FILE_BASIC_INFO basic{};
  const bool changed = ::GetFileInformationByHandleEx(
                           handle, FileBasicInfo, &basic, sizeof basic) != 0 &&
                       basic.ChangeTime.QuadPart != 0;
  return FileStat{
      static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
      (ticks - kEpochDifference) * 100,
      info.dwVolumeSerialNumber,
      join(info.nFileIndexHigh, info.nFileIndexLow),
      changed ? (basic.ChangeTime.QuadPart - kEpochDifference) * 100 : 0,
      info.dwVolumeSerialNumber};
}

}  // namespace

bool FileExists(const std::filesystem::path& path) {
  // Opening with no access follows links to their target and works for any
  // file, whatever its sharing; the handle tells what the target is.
  const HANDLE handle = ::CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool file = ::GetFileInformationByHandle(handle, &info) != 0 &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                    ::GetFileType(handle) == FILE_TYPE_DISK;
  ::CloseHandle(handle);
  return file;
}

std::optional<FileStat> StatFile(const std::filesystem::path& path) {
  // No access asked: the file is not read, and a writer holding it open
  // does not make this fail.
  const HANDLE handle = ::CreateFileW(
      path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool file = ::GetFileInformationByHandle(handle, &info) != 0 &&
                    (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                    ::GetFileType(handle) == FILE_TYPE_DISK;
  const FileStat stat = file ? StatOf(handle, info) : FileStat{};
  ::CloseHandle(handle);
  if (!file) return std::nullopt;
  return stat;
}

std::optional<FileStat> StatOpenFile(const ByteSource& file) {
  const auto* opened = dynamic_cast<const Win32File*>(&file);
  if (opened == nullptr) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(opened->Handle(), &info)) {
    return std::nullopt;
  }
  return StatOf(opened->Handle(), info);
}

// Windows finds the file by path here; the folder handle is not used.
std::optional<FileStat> StatFileIn(const FolderHandle& /*folder*/,
                                   const NativeChar* /*name*/,
                                   const NativeString& path) {
  return StatFile(std::filesystem::path(path));
}

std::unique_ptr<ByteSource> OpenExistingFile(
    const std::filesystem::path& path) {
  // Read access only; other programs may read the file meanwhile but not
  // write it, and one that already writes it makes this open fail.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (!FileExists(path)) return nullptr;
    throw EFOpenError("Cannot open file \"" + PathText(path) + "\". " +
                      Win32ErrorText(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return nullptr;
  }
  const auto size = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
      info.nFileSizeLow);
  return std::make_unique<Win32File>(
      handle, size, IsRemote(handle) ? kRemoteReads : kLocalReads,
      PathText(path));
}

// Windows opens by path here; the folder handle is not used.
std::unique_ptr<ByteSource> OpenExistingFileIn(const FolderHandle& /*folder*/,
                                               const NativeChar* /*name*/,
                                               const NativeString& path) {
  return OpenExistingFile(std::filesystem::path(path));
}

std::unique_ptr<WritableFile> CreateWritableFile(
    const std::filesystem::path& path) {
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw EFCreateError("Cannot create file \"" + PathText(path) + "\". " +
                        Win32ErrorText(::GetLastError()));
  }
  return std::make_unique<Win32WritableFile>(handle, true);
}

std::unique_ptr<WritableFile> StandardOutput() {
  return std::make_unique<Win32WritableFile>(::GetStdHandle(STD_OUTPUT_HANDLE),
                                             false);
}

}  // namespace brevolt::platform
