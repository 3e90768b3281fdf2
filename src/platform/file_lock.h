// A lock on a file that one holder at a time can have, for as long as it
// keeps the object: what lets one program own a file for a while without
// keeping anybody from reading it. One implementation per platform
// (file_lock_posix.cpp, file_lock_win32.cpp).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace brevolt::platform {

class FileLock {
 public:
  virtual ~FileLock() = default;
};

// What TryLockFile came to.
struct FileLockAttempt {
  enum class Outcome {
    kTaken,          // `lock` holds it
    kHeldElsewhere,  // another holder has it
    kCannotWrite,    // the file cannot be opened for writing
    kFailed,         // anything else; `why` says what
  };
  Outcome outcome = Outcome::kFailed;
  std::unique_ptr<FileLock> lock;
  bool created = false;  // the file did not exist and was made empty
  std::string why;       // the system's reason, where it failed
};

// Takes the lock on `path` without waiting, creating the file empty where
// there is none. The lock covers one byte far beyond the end of any real
// file, so it hinders no reading or writing of the file's bytes and no lock
// a database engine takes on its own ranges of it. It is held by the open
// file, not by the process: a second attempt in the same process is refused
// too.
//
// On POSIX, closing any descriptor of a file releases every lock of the
// classic kind the process holds on it, those of a library that opened the
// same file included; the lock is therefore to be released only after such
// a library has closed the file.
FileLockAttempt TryLockFile(const std::filesystem::path& path);

}  // namespace brevolt::platform
