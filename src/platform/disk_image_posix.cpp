// Disk images on POSIX systems: a regular file's size from fstat, a block
// device's from seeking to its end; devices are matched to folders by
// their numbers and, for partitions, by their places in sysfs.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "brevolt/errors.h"
#include "platform/disk_image.h"
#include "platform/pread_posix.h"
#include "platform/system_error_posix.h"

namespace brevolt::platform {
namespace {

// Owns the descriptor and reports the size fixed at opening; `path_` only names the image in read
// errors.
class PosixImage final : public CopySource {
 public:
  PosixImage(int fd, std::int64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  PosixImage(const PosixImage&) = delete;
  PosixImage& operator=(const PosixImage&) = delete;
  ~PosixImage() override { ::close(fd_); }

  [[nodiscard]] std::int64_t Size() const override { return size_; }
  void ReadAt(std::int64_t offset, std::uint8_t* into,
              std::size_t count) override {
    // The quoted path is built only if PreadExactly calls the lambda.
    PreadExactly(fd_, into, count, offset,
                 [this] { return "\"" + path_ + "\""; });
  }
  // Both hints ignore any failure of posix_fadvise; a length of 0 reaches to the file's end.
  void AdviseSequential(std::int64_t offset) override {
    (void)::posix_fadvise(fd_, offset, 0, POSIX_FADV_SEQUENTIAL);
  }
  void Prefetch(std::int64_t offset, std::int64_t count) override {
    (void)::posix_fadvise(fd_, offset, count, POSIX_FADV_WILLNEED);
  }

 private:
  int fd_;
  std::int64_t size_;
  std::string path_;
};

// The device's place in sysfs ("/sys/devices/.../block/sdb/sdb1"), or
// empty where the system has none.
std::string SysfsPlace(dev_t device) {
  // A link such as /sys/dev/block/8:17 points at the device's place, which canonical resolves.
  const std::string link = "/sys/dev/block/" + std::to_string(major(device)) +
                           ":" + std::to_string(minor(device));
  std::error_code error;
  const std::filesystem::path place = std::filesystem::canonical(link, error);
  return error ? std::string() : place.string();
}

// True only when `inner` lies strictly below `outer`: "/a/sdb/sdb1" is within "/a/sdb", but
// "/a/sdb10" is not within "/a/sdb1", and no path is within itself.
bool Within(const std::string& inner, const std::string& outer) {
  return !outer.empty() && inner.size() > outer.size() &&
         inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

}  // namespace

std::unique_ptr<CopySource> OpenDiskImage(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    throw EFOpenError("Cannot open \"" + path.string() + "\". " +
                      PosixErrorText(errno));
  }
  struct stat info {};
  std::int64_t size = -1;
  if (::fstat(fd, &info) == 0) {
    if (S_ISREG(info.st_mode)) {
      size = info.st_size;
    } else if (S_ISBLK(info.st_mode)) {
      // A block device reports no size in st_size; seeking to its end gives it, or -1 on failure.
      size = ::lseek(fd, 0, SEEK_END);
    }
  }
  // Any other kind of file, or a failed fstat or lseek, leaves size at -1.
  if (size < 0) {
    ::close(fd);
    throw EFOpenError("Cannot open \"" + path.string() +
                      "\". It is neither an image file nor a block device");
  }
  return std::make_unique<PosixImage>(fd, size, path.string());
}

bool FolderOnImageDevice(const std::filesystem::path& image,
                         const std::filesystem::path& folder) {
  struct stat imageInfo {};
  if (::stat(image.c_str(), &imageInfo) != 0 || !S_ISBLK(imageInfo.st_mode)) {
    return false;
  }
  std::error_code error;
  std::filesystem::path existing = std::filesystem::absolute(folder, error);
  struct stat folderInfo {};
  // Climbs to the nearest existing ancestor; reaching the root without finding one gives false.
  while (::stat(existing.c_str(), &folderInfo) != 0) {
    if (existing == existing.parent_path()) return false;
    existing = existing.parent_path();
  }
  // The folder's file system is on the very device the image names.
  if (folderInfo.st_dev == imageInfo.st_rdev) return true;
  const std::string imagePlace = SysfsPlace(imageInfo.st_rdev);
  const std::string folderPlace = SysfsPlace(folderInfo.st_dev);
  // One way round, the folder is on a partition of the image's disk; the other way, the image is a
  // partition of the folder's disk. A device without a sysfs place gives an empty string, which
  // Within never accepts as outer.
  return Within(folderPlace, imagePlace) || Within(imagePlace, folderPlace);
}

}  // namespace brevolt::platform
