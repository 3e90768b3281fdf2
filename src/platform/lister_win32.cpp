// Folder listings on Windows: FindFirstFileExW with the attributes the
// system keeps, volume serial number and file index as a folder's identity.
#include <windows.h>

#include "brevolt/directory_lister.h"
#include "platform/system_error_win32.h"

namespace brevolt {
namespace {

// A listing in progress over a find handle that it owns and closes on destruction.
// FindFirstFileExW has already returned one entry, which is kept in first_ and handed out by the
// first Next before any FindNextFileW call.
class Win32Search final : public DirectorySearch {
 public:
  Win32Search(HANDLE handle, const WIN32_FIND_DATAW& first)
      : handle_(handle), first_(first) {}
  // Copying is deleted because two copies would both call FindClose on the same handle.
  Win32Search(const Win32Search&) = delete;
  Win32Search& operator=(const Win32Search&) = delete;
  ~Win32Search() override { ::FindClose(handle_); }

  // Fills entry with the next name and attributes. It returns false once FindNextFileW gives
  // nothing more, whether the listing ended or the call failed.
  bool Next(DirEntry& entry) override {
    WIN32_FIND_DATAW data{};
    if (pendingFirst_) {
      data = first_;
      pendingFirst_ = false;
    } else if (!::FindNextFileW(handle_, &data)) {
      return false;
    }
    entry.name = data.cFileName;
    entry.attributes = data.dwFileAttributes;
    return true;
  }

 private:
  HANDLE handle_;
  WIN32_FIND_DATAW first_;
  // True until the stored first entry has been handed out.
  bool pendingFirst_ = true;
};

class Win32Lister final : public DirectoryLister {
 public:
  // The pattern is appended directly, so base must already end in a separator. On failure it
  // returns null and, when whyNot is given, sets it to the system's text for the error.
  std::unique_ptr<DirectorySearch> Open(const NativeString& base,
                                        std::string* whyNot) override {
    // The path goes to the system as it is, without a long-path prefix, so
    // the system's path-length limit applies.
    const std::wstring pattern = base + L"*.*";
    WIN32_FIND_DATAW first{};
    const HANDLE handle =
        ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &first,
                           FindExSearchNameMatch, nullptr, 0);
    if (handle == INVALID_HANDLE_VALUE) {
      if (whyNot != nullptr)
        *whyNot = platform::Win32ErrorText(::GetLastError());
      return nullptr;
    }
    return std::make_unique<Win32Search>(handle, first);
  }

  // Opens the folder itself with no access rights. FILE_FLAG_BACKUP_SEMANTICS is what lets
  // CreateFileW open a directory, and the full share mode leaves others' use of it unaffected. The
  // result is empty when the folder can't be opened or queried.
  std::optional<FolderId> Identify(const NativeString& path) override {
    const HANDLE handle = ::CreateFileW(
        path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // The handle is closed before the result is checked, so it is released on both paths.
    const bool known = ::GetFileInformationByHandle(handle, &info) != 0;
    ::CloseHandle(handle);
    if (!known) return std::nullopt;
    // The index is joined from its halves; for example, high 0x1 and low 0x2 give 0x100000002.
    return FolderId{info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                        info.nFileIndexLow};
  }
};

}  // namespace

// One lister for the whole process, built on the first call.
DirectoryLister& RealDirectoryLister() {
  static Win32Lister lister;
  return lister;
}

}  // namespace brevolt
