// Files as the system opens them: existence, reading only, creating for
// writing, standard output. One implementation per platform (file_posix.cpp,
// file_win32.cpp); nothing here exposes an OS header.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "brevolt/byte_source.h"
#include "brevolt/directory_lister.h"

namespace brevolt::platform {

// True only for an existing regular file; a symbolic link is judged by its
// target. Folders, FIFOs, sockets and devices are not files.
bool FileExists(const std::filesystem::path& path);

// Opens an existing regular file for reading only, never for writing,
// sharing it with readers but not writers. Returns null when `path` is not
// an existing regular file (the same test as FileExists, made on the opened
// file so that it costs no second lookup and cannot be raced). Raises
// EFOpenError with the system's reason when the file exists but cannot be
// opened.
std::unique_ptr<ByteSource> OpenExistingFile(const std::filesystem::path& path);

// OpenExistingFile for the file `name` in an open `folder` (from a listing);
// `path` is the file's full path, named in errors and opened instead where
// the platform opens nothing relative to a folder. Plain strings, as a scan
// opens many files and a path object costs its parse and allocations.
std::unique_ptr<ByteSource> OpenExistingFileIn(const FolderHandle& folder,
                                               const NativeChar* name,
                                               const NativeString& path);

// A file created for writing (an existing one is truncated), not shared.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all bytes or raises EWriteError ("Stream write error").
  virtual void Write(std::string_view bytes) = 0;
};

// Raises EFCreateError: "Cannot create file "<path>". <reason>".
std::unique_ptr<WritableFile> CreateWritableFile(
    const std::filesystem::path& path);

// The process's standard output, written unbuffered and unchanged (no line
// end translation). It stays open when the object is destroyed.
std::unique_ptr<WritableFile> StandardOutput();

}  // namespace brevolt::platform
