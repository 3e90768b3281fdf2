// Disk images and devices opened for carving: read-only, whatever their
// kind (an image file, a card's block device, a Windows volume or physical
// drive), and the test that keeps carved copies off the device being read.
// One implementation per platform (disk_image_posix.cpp,
// disk_image_win32.cpp).
#pragma once

#include <filesystem>
#include <memory>

#include "platform/copy_file.h"

namespace brevolt::platform {

// Opens an image file or a block device for reading only. Raises
// EFOpenError with the system's reason, or when `path` is neither.
std::unique_ptr<CopySource> OpenDiskImage(const std::filesystem::path& path);

// Whether files written under `folder` (which need not exist yet: its
// nearest existing folder is judged) would land on the device `image` is,
// or on a partition of it, or on the disk it is a partition of. An image
// file is no device: false.
bool FolderOnImageDevice(const std::filesystem::path& image,
                         const std::filesystem::path& folder);

}  // namespace brevolt::platform
