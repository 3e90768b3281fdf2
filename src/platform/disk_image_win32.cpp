// Disk images on Windows: an image file, or a volume (\\.\E:) or physical
// drive (\\.\PhysicalDrive1) opened for reading. Devices are read in whole
// sectors, as the system requires, and matched to folders by the volume
// letter or the drive number the storage driver reports.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

#include "brevolt/errors.h"
#include "platform/disk_image.h"
#include "platform/system_error_win32.h"

namespace brevolt::platform {
namespace {

constexpr std::int64_t kDeviceSector = 4096;

bool IsDevicePath(const std::wstring& path) {
  return path.rfind(L"\\\\.\\", 0) == 0;
}

class Win32Image final : public CopySource {
 public:
  Win32Image(HANDLE handle, std::int64_t size, bool device, std::string path)
      : handle_(handle), size_(size), device_(device), path_(std::move(path)) {}
  Win32Image(const Win32Image&) = delete;
  Win32Image& operator=(const Win32Image&) = delete;
  ~Win32Image() override { ::CloseHandle(handle_); }

  [[nodiscard]] std::int64_t Size() const override { return size_; }
  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    if (!device_) {
      ReadExactly(offset, into, count);
      return;
    }
    // A device reads whole sectors at sector offsets only.
    const std::int64_t from = offset / kDeviceSector * kDeviceSector;
    // A device's length is a whole number of its sectors, which may be
    // smaller than ours: the last read stops at its end.
    const std::int64_t to = std::min(
        size_, (offset + static_cast<std::int64_t>(count) + kDeviceSector - 1) /
                   kDeviceSector * kDeviceSector);
    buffer_.resize(static_cast<std::size_t>(to - from));
    ReadExactly(from, buffer_.data(), buffer_.size());
    std::copy_n(buffer_.begin() + (offset - from), count, into);
  }

 private:
  void ReadExactly(std::int64_t offset, std::uint8_t* into, std::size_t count) {
    while (count > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const auto chunk =
          static_cast<DWORD>(std::min<std::size_t>(count, 1 << 24));
      DWORD got = 0;
      if (!::ReadFile(handle_, into, chunk, &got, &at) || got == 0) {
        const DWORD error = ::GetLastError();
        throw EReadError("Cannot read \"" + path_ + "\". " +
                         (got == 0 && error == ERROR_SUCCESS
                              ? std::string("Unexpected end of file")
                              : Win32ErrorText(error)));
      }
      into += got;
      offset += got;
      count -= got;
    }
  }

  HANDLE handle_;
  std::int64_t size_;
  bool device_;
  std::string path_;
  std::vector<std::uint8_t> buffer_;
};

// The number of the physical drive that holds a device (a volume or a
// drive), or -1.
long DriveNumber(const std::wstring& device) {
  HANDLE handle =
      ::CreateFileW(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  STORAGE_DEVICE_NUMBER number{};
  DWORD got = 0;
  const BOOL ok =
      ::DeviceIoControl(handle, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0,
                        &number, sizeof number, &got, nullptr);
  ::CloseHandle(handle);
  return ok ? static_cast<long>(number.DeviceNumber) : -1;
}

}  // namespace

std::unique_ptr<CopySource> OpenDiskImage(const std::filesystem::path& path) {
  const std::wstring& name = path.native();
  const bool device = IsDevicePath(name);
  HANDLE handle = ::CreateFileW(name.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const std::string text = WideToUtf8(name);
  if (handle == INVALID_HANDLE_VALUE) {
    throw EFOpenError("Cannot open \"" + text + "\". " +
                      Win32ErrorText(::GetLastError()));
  }
  std::int64_t size = -1;
  if (device) {
    GET_LENGTH_INFORMATION length{};
    DWORD got = 0;
    if (::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0,
                          &length, sizeof length, &got, nullptr)) {
      size = length.Length.QuadPart;
    }
  } else if (::GetFileType(handle) == FILE_TYPE_DISK) {
    LARGE_INTEGER length{};
    if (::GetFileSizeEx(handle, &length)) size = length.QuadPart;
  }
  if (size < 0) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    throw EFOpenError("Cannot open \"" + text + "\". " + Win32ErrorText(error));
  }
  return std::make_unique<Win32Image>(handle, size, device, text);
}

bool FolderOnImageDevice(const std::filesystem::path& image,
                         const std::filesystem::path& folder) {
  const std::wstring& name = image.native();
  if (!IsDevicePath(name)) return false;
  std::error_code error;
  const std::wstring absolute =
      std::filesystem::absolute(folder, error).native();
  wchar_t volume[MAX_PATH + 1] = {};
  if (!::GetVolumePathNameW(absolute.c_str(), volume, MAX_PATH)) return false;
  // "E:\" for the folder; "\\.\E:" or "\\.\PhysicalDrive1" for the image.
  const std::wstring device = name.substr(4);
  if (device.size() == 2 && device[1] == L':') {
    return std::towupper(device[0]) == std::towupper(volume[0]);
  }
  const std::wstring folderDevice = std::wstring(L"\\\\.\\") + volume[0] + L":";
  const long drive = DriveNumber(name);
  return drive >= 0 && drive == DriveNumber(folderDevice);
}

}  // namespace brevolt::platform
