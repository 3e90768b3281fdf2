// What reading the whole audio of a file vouches for: how many bytes were
// read, their checksum, and the MD5 check where the file carries an MD5.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevolt {

// What the file's MD5 chunk (16 bytes: the MD5 of the data chunk's bytes)
// says of the audio read.
enum class Md5Check : std::uint8_t {
  kAbsent,     // no MD5 chunk of 16 bytes
  kVerified,   // the audio's MD5 is the one the chunk holds
  kMismatch,   // it is not
  kUnchecked,  // there is one, but this system offers no MD5 (FIPS mode)
};

// "absent", "verified", "mismatch" or "unchecked", and back.
std::string_view Md5CheckName(Md5Check check);
std::optional<Md5Check> Md5CheckNamed(std::string_view name);

struct AudioDigest {
  // The data chunk's bytes that lie in the file (the declared size, or what
  // is there of it), as many as were read.
  std::int64_t bytes = 0;
  // XXH3-128 of those bytes, as xxhsum -H2 prints it (32 hex digits).
  std::string xxh3;
  Md5Check md5 = Md5Check::kAbsent;
};

}  // namespace brevolt
