/*
 * Computes MD5 digests with the Windows CNG API. The constructor opens the MD5 algorithm provider
 * and a hash object on it, or raises runtime_error if either step fails. Update feeds bytes to
 * that hash in pieces, and Finish writes the 16-byte digest into a Digest.
 */
#include <windows.h>
// bcrypt.h needs the types of windows.h first.
#include <bcrypt.h>

#include <stdexcept>

#include "platform/md5.h"

namespace brevolt::platform {

// Owns both CNG handles for the life of one Md5. The hash is destroyed before the provider that
// made it is closed, and a handle that was never opened is skipped.
struct Md5::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
          &state_->algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash,
                                       nullptr, 0, nullptr, 0, 0))) {
    throw std::runtime_error("MD5 is not available from CNG");
  }
}

Md5::~Md5() = default;

void Md5::Update(const std::uint8_t* bytes, std::size_t count) {
  // CNG takes at most 4 GiB at a time.
  while (count > 0) {
    // Each piece is at most 0x40000000 bytes, so its length always fits in a ULONG. For example,
    // 0x50000000 bytes go in as 0x40000000 and then 0x10000000.
    const ULONG part =
        count > 0x40000000 ? 0x40000000 : static_cast<ULONG>(count);
    // The const_cast only satisfies the API's non-const parameter type; the bytes are input to the
    // hash.
    BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), part, 0);
    bytes += part;
    count -= part;
  }
}

Md5::Digest Md5::Finish() {
  Digest digest{};
  // The buffer's size of 16 is passed as the output length MD5 produces.
  BCryptFinishHash(state_->hash, digest.data(),
                   static_cast<ULONG>(digest.size()), 0);
  return digest;
}

}  // namespace brevolt::platform
