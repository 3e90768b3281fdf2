#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <stdexcept>
#include <string>

#include "platform/md5.h"

namespace brevolt::platform {
namespace {

#if !defined(OPENSSL_VERSION_MAJOR) || OPENSSL_VERSION_MAJOR < 3
#error "OpenSSL 3 or later: its library's name comes from OPENSSL_SHLIB_VERSION"
#endif
#define BREVOLT_TEXT(x) #x
#define BREVOLT_SONAME(version) "libcrypto.so." BREVOLT_TEXT(version)
constexpr const char* kLibcrypto = BREVOLT_SONAME(OPENSSL_SHLIB_VERSION);
#undef BREVOLT_SONAME
#undef BREVOLT_TEXT

// libcrypto is loaded when the first digest is made, not with the program:
// loading it costs every run about a millisecond (its relocations, and the
// processor features its constructor asks for), and only files that carry
// an MD5 chunk need it.
struct Libcrypto {
  decltype(&EVP_MD_CTX_new) newContext = nullptr;
  decltype(&EVP_MD_CTX_free) freeContext = nullptr;
  decltype(&EVP_md5) md5 = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) finish = nullptr;
  std::string failure;  // why it could not be loaded; empty when it was
};

template <typename Function>
void Bind(void* library, const char* name, Function& function,
          std::string& failure) {
  // POSIX guarantees that a function's address survives the trip through
  // dlsym's void*.
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr && failure.empty()) {
    failure = std::string(kLibcrypto) + " has no " + name;
  }
}

Libcrypto Load() {
  Libcrypto lib;
  // Kept loaded until the program ends: digests may be made at any time.
  void* library = dlopen(kLibcrypto, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    lib.failure =
        why != nullptr ? why : std::string(kLibcrypto) + " is missing";
    return lib;
  }
  Bind(library, "EVP_MD_CTX_new", lib.newContext, lib.failure);
  Bind(library, "EVP_MD_CTX_free", lib.freeContext, lib.failure);
  Bind(library, "EVP_md5", lib.md5, lib.failure);
  Bind(library, "EVP_DigestInit_ex", lib.init, lib.failure);
  Bind(library, "EVP_DigestUpdate", lib.update, lib.failure);
  Bind(library, "EVP_DigestFinal_ex", lib.finish, lib.failure);
  return lib;
}

const Libcrypto& Loaded() {
  static const Libcrypto lib = Load();
  if (!lib.failure.empty()) {
    throw std::runtime_error("MD5 is not available: " + lib.failure);
  }
  return lib;
}

}  // namespace

struct Md5::State {
  const Libcrypto& lib = Loaded();
  EVP_MD_CTX* context = lib.newContext();
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { lib.freeContext(context); }
};

Md5::Md5() : state_(std::make_unique<State>()) {
  if (state_->context == nullptr ||
      state_->lib.init(state_->context, state_->lib.md5(), nullptr) != 1) {
    throw std::runtime_error("MD5 is not available from libcrypto");
  }
}

Md5::~Md5() = default;

void Md5::Update(const std::uint8_t* bytes, std::size_t count) {
  if (state_->lib.update(state_->context, bytes, count) != 1) {
    throw std::runtime_error("libcrypto's MD5 failed");
  }
}

Md5::Digest Md5::Finish() {
  Digest digest{};
  unsigned int length = 0;
  if (state_->lib.finish(state_->context, digest.data(), &length) != 1) {
    throw std::runtime_error("libcrypto's MD5 failed");
  }
  return digest;
}

}  // namespace brevolt::platform
