// A std::ostream buffer over a file the platform layer created, or over
// standard output, that keeps the system's reason when a write fails.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <streambuf>

#include "brevolt/errors.h"
#include "platform/files.h"

namespace brevolt::cli {

class OutputFile final : public std::streambuf {
 public:
  // Creates the file; raises EFCreateError with the system's reason.
  explicit OutputFile(const std::filesystem::path& path)
      : OutputFile(platform::CreateWritableFile(path)) {}
  explicit OutputFile(std::unique_ptr<platform::WritableFile> file)
      : file_(std::move(file)) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() override { sync(); }

  // The first failed write, if any. Once one failed, nothing more is
  // written.
  [[nodiscard]] const std::optional<EWriteError>& failure() const {
    return failure_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override {
    if (failure_) return -1;
    try {
      file_->Write(std::string_view(
          pbase(), static_cast<std::size_t>(pptr() - pbase())));
    } catch (const EWriteError& e) {
      failure_ = e;
      return -1;
    }
    setp(buffer_.data(), buffer_.data() + buffer_.size());
    return 0;
  }

 private:
  std::unique_ptr<platform::WritableFile> file_;
  std::optional<EWriteError> failure_;
  std::array<char, 1 << 16> buffer_{};
};

}  // namespace brevolt::cli
