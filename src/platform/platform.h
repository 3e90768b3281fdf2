// Services of the operating system that the core needs, one implementation
// per platform (the *_posix.cpp or *_win32.cpp files, chosen by the build).
// Nothing here exposes an OS header.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevolt/audio_file.h"
#include "brevolt/directory_lister.h"
#include "brevolt/version.h"

namespace brevolt::platform {

// The separator that the walker puts between a folder and a name.
#ifdef _WIN32
inline constexpr NativeChar kPathSeparator = L'\\';
#else
inline constexpr NativeChar kPathSeparator = '/';
#endif

// True only for an existing regular file; a symbolic link is judged by its
// target. Folders, FIFOs, sockets and devices are not files.
bool FileExists(const std::filesystem::path& path);

// The part of `path` from its last dot to the end, unless a path separator
// follows that dot; empty otherwise. UTF-8.
std::string ExtensionOf(const std::filesystem::path& path);

// Opens an existing regular file for reading only, never for writing,
// sharing it with readers but not writers. Returns null when `path` is not
// an existing regular file (the same test as FileExists, made on the opened
// file so that it costs no second lookup and cannot be raced). Raises
// EFOpenError with the system's reason when the file exists but cannot be
// opened.
std::unique_ptr<ByteSource> OpenExistingFile(const std::filesystem::path& path);

// The identity of an open folder, without a lookup by path; empty where the
// platform cannot tell it from the handle.
std::optional<FolderId> IdentifyFolder(const FolderHandle& folder);

// OpenExistingFile for the file `name` in an open `folder` (from a listing);
// `path` is the file's full path, named in errors and opened instead where
// the platform opens nothing relative to a folder.
std::unique_ptr<ByteSource> OpenExistingFileIn(
    const FolderHandle& folder, const NativeString& name,
    const std::filesystem::path& path);

// What tells whether a file changed since it was last inspected, learnt
// without reading it: its size, its modification time in nanoseconds since
// 1970 (UTC), and its identity on the volume (device and inode on POSIX,
// volume serial number and file index on Windows).
struct FileStat {
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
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
                                   const NativeString& name,
                                   const std::filesystem::path& path);

// The FileStat of a file opened by OpenExistingFile or OpenExistingFileIn,
// from its open handle rather than by looking its name up again (on POSIX
// the open's own fstat); empty for a source opened otherwise.
std::optional<FileStat> StatOpenFile(const ByteSource& file);

// Text of bytes in the system's 8-bit code page (Windows-1252 on POSIX),
// as UTF-8.
std::string AnsiToUtf8(std::string_view bytes);

// Text of `bytes` in the character set named `charset` (as a Content-Type
// header names it), decoded by the system's own converters for the sets
// that Qt cannot decode without ICU (code pages on Windows, iconv on POSIX).
// Empty when the system knows no such set; `valid` is false when a byte
// sequence has no character in it, or the text ends inside a character.
struct TDecodedText {
  std::string utf8;
  bool valid = true;
};
std::optional<TDecodedText> DecodeCharset(std::string_view charset,
                                          std::string_view bytes);

// The file version of the running executable; raises EOSError as
// GetAppVersion does. Returns false when the version can't be read.
bool ExecutableFileVersion(TFileVersion& version);

// Converts between native path text and UTF-8. On POSIX both are the same
// bytes, so a name that is not valid UTF-8 passes through unchanged.
std::string NativeToUtf8(const NativeString& text);
NativeString Utf8ToNative(std::string_view text);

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

namespace brevolt::platform {

// The program's arguments as UTF-8 (on Windows read from the wide command
// line, so names outside the ANSI code page survive).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// True when standard error, or standard output, goes to a terminal.
bool StandardErrorIsTerminal();
bool StandardOutputIsTerminal();

// Columns of the terminal on standard error; 80 when it can't be told.
int TerminalColumns();

// Makes Ctrl-C set `flag` instead of ending the process.
void InterruptSetsFlag(std::atomic<bool>& flag);

}  // namespace brevolt::platform
