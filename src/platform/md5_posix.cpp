#include <openssl/evp.h>

#include <stdexcept>

#include "platform/md5.h"

namespace brevolt::platform {

struct Md5::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Md5::Md5() : state_(std::make_unique<State>()) {
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available from libcrypto");
  }
}

Md5::~Md5() = default;

void Md5::Update(const std::uint8_t* bytes, std::size_t count) {
  if (EVP_DigestUpdate(state_->context, bytes, count) != 1) {
    throw std::runtime_error("libcrypto's MD5 failed");
  }
}

Md5::Digest Md5::Finish() {
  Digest digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest.data(), &length) != 1) {
    throw std::runtime_error("libcrypto's MD5 failed");
  }
  return digest;
}

}  // namespace brevolt::platform
