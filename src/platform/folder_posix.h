// An open folder's descriptor, shared by the lister that opens it and the
// file opener that opens files relative to it.
#pragma once

#include <unistd.h>

#include "brevolt/directory_lister.h"

namespace brevolt::platform {

class PosixFolder final : public FolderHandle {
 public:
  explicit PosixFolder(int fd) : fd_(fd) {}
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;
  ~PosixFolder() override { ::close(fd_); }

  [[nodiscard]] int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace brevolt::platform
