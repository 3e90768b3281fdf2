// Error types shared by the core, the platform layer and their users.
//
// A structural failure of a WAV file is an EWavFileError (see audio_file.h).
// Everything else that can go wrong is one of the types below, each carrying
// the message the user is shown, built from the system's own text.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace brevolt {

// A file could not be opened for reading: "Cannot open file "<path>". <why>".
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file could not be read after it was opened (it shrank, or the device
// failed): "Cannot read file "<path>". <why>".
class EReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file could not be created for writing: "Cannot create file "<path>".
// <why>".
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A write to an open file failed: "Stream write error". Carries the
// system's reason, and whether the reader of a pipe has gone, which a
// command-line tool treats as a quiet end rather than a failure.
class EWriteError : public std::runtime_error {
 public:
  explicit EWriteError(const std::string& Msg, std::string Reason = {},
                       bool BrokenPipe = false)
      : std::runtime_error(Msg),
        FReason(std::move(Reason)),
        FBrokenPipe(BrokenPipe) {}

  [[nodiscard]] const std::string& Reason() const { return FReason; }
  [[nodiscard]] bool BrokenPipe() const { return FBrokenPipe; }

 private:
  std::string FReason;
  bool FBrokenPipe;
};

// An operating-system call failed: "System Error.  Code: <n>.\n<description>",
// or "A call to an OS function failed" when the system gave no code.
class EOSError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A text is not a number: "'<text>' is not a valid integer value for Integer
// type".
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace brevolt
