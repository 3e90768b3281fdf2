// What the system tells of a file without reading it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "brevolt/byte_source.h"
#include "brevolt/directory_lister.h"

namespace brevolt::platform {

// What tells whether a file changed since it was last inspected, learnt
// without reading it: its size, its modification time in nanoseconds since
// 1970 (UTC), its identity (the file system's and the file's in it), and
// the time its inode or attributes last changed (ctime on POSIX, the change
// time on Windows), which moves on a rewrite whose modification time was
// set back and on a change of permissions; 0 where the system does not
// tell it.
//
// The file system's identity outlives a mount: on POSIX the file system's
// own id (statvfs's f_fsid, which Linux derives from an ext4 or btrfs
// file system's UUID) where the system gives one, else the device number;
// on Windows the volume serial number. `device` is the mount's device
// number (the serial on Windows), which a share gets anew at each mount and
// a disk image with each loop device; it is what older catalogs stored.
struct FileStat {
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::int64_t changedNs = 0;
  std::uint64_t device = 0;
  bool operator==(const FileStat&) const = default;
};

// The FileStat of the regular file at `path`, following links; empty when
// it is no regular file or cannot be examined. POSIX asks stat(); Windows
// opens the file with no access at all (which neither reads it nor
// conflicts with a writer) for GetFileInformationByHandle.
std::optional<FileStat> StatFile(const std::filesystem::path& path);

// StatFile for the file `name` in an open `folder`, without resolving the
// folder's path again where the platform allows (fstatat on POSIX); `path`
// is the file's full path, used where it does not.
std::optional<FileStat> StatFileIn(const FolderHandle& folder,
                                   const NativeChar* name,
                                   const NativeString& path);

// The FileStat of a file opened by OpenExistingFile or OpenExistingFileIn,
// from its open handle rather than by looking its name up again (on POSIX
// the open's own fstat); empty for a source opened otherwise.
std::optional<FileStat> StatOpenFile(const ByteSource& file);

}  // namespace brevolt::platform
