// MD5, as the system's own cryptography computes it: OpenSSL's libcrypto on
// POSIX systems (loaded when the first digest is made), CNG on Windows. Used
// only to check digests that files carry (a BWF file's MD5 chunk), never to
// vouch for anything new.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace brevolt::platform {

class Md5 {
 public:
  using Digest = std::array<std::uint8_t, 16>;

  Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  ~Md5();

  void Update(const std::uint8_t* bytes, std::size_t count);
  // The digest of every byte given; the object is spent afterwards.
  Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace brevolt::platform
