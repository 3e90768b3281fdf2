// Writing a salvaged copy: the original opened read-only, the copy created
// new under a temporary name, filled from header bytes and ranges of the
// original, flushed to the device, then given its name. One implementation
// per platform (copy_file_posix.cpp, copy_file_win32.cpp); nothing here
// exposes an OS header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "brevolt/audio_file.h"

namespace brevolt::platform {

// An original opened as OpenExistingFile opens it (read access only), whose
// ranges a NewCopy can copy without passing them through user memory where
// the system allows.
class CopySource : public ByteSource {};

// Null when `path` is not an existing regular file; raises EFOpenError with
// the system's reason when it exists but cannot be opened.
std::unique_ptr<CopySource> OpenCopySource(const std::filesystem::path& path);

// A file created for a copy; never an existing one. Every failure raises
// EWriteError carrying the system's reason (a full disk, a quota).
class NewCopy {
 public:
  virtual ~NewCopy() = default;
  virtual void Write(std::string_view bytes) = 0;
  // Appends `count` bytes of `source` from `offset`: in the kernel where
  // the system offers it (copy_file_range), otherwise through a buffer of
  // bounded size.
  virtual void CopyFrom(ByteSource& source, std::int64_t offset,
                        std::int64_t count) = 0;
  // Flushes the file's bytes to the device and closes it.
  virtual void SyncAndClose() = 0;

 protected:
  // CopyFrom through a buffer of bounded size, with Write.
  void CopyThroughBuffer(ByteSource& source, std::int64_t offset,
                         std::int64_t count);
};

// Creates `path`, failing when it exists: raises EFCreateError with the
// system's reason.
std::unique_ptr<NewCopy> CreateNewCopy(const std::filesystem::path& path);

// Renames the file `from` to `to` in one step, then flushes the folder.
// Unless `replace`, an existing `to` is left as it is and false returned.
// Raises EOSError with the system's reason.
bool RenameCopy(const std::filesystem::path& from,
                const std::filesystem::path& to, bool replace);

// Removes the file at `path`; a failure is ignored (it is a leftover).
void RemoveCopy(const std::filesystem::path& path) noexcept;

}  // namespace brevolt::platform
