// Writing a salvaged copy on Windows: ranges pass through a buffer of
// bounded size (CopyFileExW copies whole files only), the copy is flushed
// with FlushFileBuffers and named with MoveFileExW.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "brevolt/errors.h"
#include "platform/copy_file.h"
#include "platform/files.h"
#include "platform/system_error_win32.h"

namespace brevolt::platform {
namespace {

// Wraps the reader unchanged; CopyFrom on Windows never uses a handle of its own, so none is kept
// here.
class Win32CopySource final : public CopySource {
 public:
  explicit Win32CopySource(std::unique_ptr<ByteSource> reader)
      : reader_(std::move(reader)) {}
  [[nodiscard]] std::int64_t Size() const override { return reader_->Size(); }
  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    reader_->ReadAt(offset, into, count);
  }

 private:
  std::unique_ptr<ByteSource> reader_;
};

// Turns a Windows error code into the EWriteError that every write failure of the copy raises.
[[noreturn]] void WriteFailed(DWORD error) {
  throw EWriteError("Stream write error", Win32ErrorText(error));
}

class Win32NewCopy final : public NewCopy {
 public:
  explicit Win32NewCopy(HANDLE handle) : handle_(handle) {}
  Win32NewCopy(const Win32NewCopy&) = delete;
  Win32NewCopy& operator=(const Win32NewCopy&) = delete;
  ~Win32NewCopy() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const auto chunk =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 0x40000000));
      DWORD put = 0;
      if (!::WriteFile(handle_, bytes.data(), chunk, &put, nullptr)) {
        WriteFailed(::GetLastError());
      }
      // A successful write of zero bytes would loop forever; it is raised as a full disk instead.
      if (put == 0) WriteFailed(ERROR_DISK_FULL);
      bytes.remove_prefix(put);
    }
  }

  void CopyFrom(ByteSource& source, std::int64_t offset,
                std::int64_t count) override {
    // Every range goes through the shared bounded buffer with Write.
    CopyThroughBuffer(source, offset, count);
  }

  void SyncAndClose() override {
    if (!::FlushFileBuffers(handle_)) WriteFailed(::GetLastError());
    const HANDLE handle = handle_;
    // Marked invalid before closing, so the destructor never closes the handle twice, even when
    // CloseHandle fails and this throws.
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) WriteFailed(::GetLastError());
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<CopySource> OpenCopySource(const std::filesystem::path& path) {
  std::unique_ptr<ByteSource> reader = OpenExistingFile(path);
  if (!reader) return nullptr;
  // A null reader passes through as null.
  return std::make_unique<Win32CopySource>(std::move(reader));
}

std::unique_ptr<NewCopy> CreateNewCopy(const std::filesystem::path& path) {
  // CREATE_NEW fails on an existing name, and share mode 0 keeps anyone else from opening the copy
  // while it is being written.
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw EFCreateError("Cannot create file \"" + WideToUtf8(path.native()) +
                        "\". " + Win32ErrorText(::GetLastError()));
  }
  return std::make_unique<Win32NewCopy>(handle);
}

bool RenameCopy(const std::filesystem::path& from,
                const std::filesystem::path& to, bool replace) {
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk, which takes the place of the
  // folder sync done on POSIX.
  DWORD flags = MOVEFILE_WRITE_THROUGH;
  if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
  if (::MoveFileExW(from.c_str(), to.c_str(), flags)) return true;
  const DWORD error = ::GetLastError();
  // Without MOVEFILE_REPLACE_EXISTING an existing `to` fails with one of these two codes, which
  // becomes the false of an existing name.
  if (!replace &&
      (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
    return false;
  }
  throw EOSError(Win32ErrorText(error));
}

void RemoveCopy(const std::filesystem::path& path) noexcept {
  ::DeleteFileW(path.c_str());
}

}  // namespace brevolt::platform
