// Positional reads of an open descriptor on POSIX systems, whole or not at
// all: what the file reader and the disk image reader share.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "brevolt/errors.h"
#include "platform/system_error_posix.h"

namespace brevolt::platform {

// Reads exactly `count` bytes at `offset`, going on after short reads and
// interruptions. Raises EReadError "Cannot read <what()>. <reason>" where
// the file ends early (it shrank after its size was taken) or the device
// fails. `what` names the file only then: a scan reads many files, and
// their names are not built for reads that succeed.
template <typename Describe>
void PreadExactly(int fd, std::uint8_t* into, std::size_t count,
                  std::int64_t offset, const Describe& what) {
  while (count > 0) {
    const ssize_t got = ::pread(fd, into, count, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw EReadError(
          "Cannot read " + what() + ". " +
          (got == 0 ? "Unexpected end of file" : PosixErrorText(errno)));
    }
    into += got;
    offset += got;
    count -= static_cast<std::size_t>(got);
  }
}

}  // namespace brevolt::platform
