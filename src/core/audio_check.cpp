// The audio read once, in order: its checksum, its MD5 where the file
// carries one, and the damage rules fed from the same reads.
#include "brevolt/audio_check.h"

#include <algorithm>
#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/audio_damage.h"
#include "platform/md5.h"

namespace brevolt {
namespace {

// Reads of 1 MiB: large enough that a disk streams, small enough that a
// job holds little; a multiple of the damage rules' 4 KiB blocks.
constexpr std::int64_t kReadSize = std::int64_t{1} << 20;

constexpr ChunkId kMd5Id = {'M', 'D', '5', ' '};

std::string Hex(const std::uint8_t* bytes, std::size_t count) {
  std::string text;
  text.reserve(count * 2);
  for (std::size_t at = 0; at < count; ++at) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", bytes[at]);
    text += pair;
  }
  return text;
}

// The digest the file's MD5 chunk holds: the first whole one of 16 bytes.
std::optional<platform::Md5::Digest> StoredMd5(ByteSource& source,
                                               const ChunkLayout& layout) {
  for (const LayoutChunk& chunk : layout.chunks) {
    if (chunk.id == kMd5Id && chunk.size == 16 && chunk.present == 16) {
      platform::Md5::Digest digest{};
      source.ReadAt(chunk.BodyOffset(), digest.data(), digest.size());
      return digest;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view Md5CheckName(Md5Check check) {
  switch (check) {
    case Md5Check::kAbsent:
      return "absent";
    case Md5Check::kVerified:
      return "verified";
    case Md5Check::kMismatch:
      return "mismatch";
    case Md5Check::kUnchecked:
      return "unchecked";
  }
  return "";
}

std::optional<Md5Check> Md5CheckNamed(std::string_view name) {
  for (const Md5Check check : {Md5Check::kAbsent, Md5Check::kVerified,
                               Md5Check::kMismatch, Md5Check::kUnchecked}) {
    if (Md5CheckName(check) == name) return check;
  }
  return std::nullopt;
}

AudioCheck CheckAudio(ByteSource& source, const ChunkLayout& layout) {
  AudioCheck check;
  // A file without a data chunk holds no audio: its checksum is that of no
  // bytes.
  std::int64_t start = 0;
  std::int64_t end = 0;
  if (layout.data) {
    const LayoutChunk& data = *layout.data;
    start = data.BodyOffset();
    const std::int64_t declared =
        data.sizeUnset
            ? data.present
            : static_cast<std::int64_t>(std::min<std::uint64_t>(
                  data.size, static_cast<std::uint64_t>(data.present)));
    end = start + std::max<std::int64_t>(0, declared);
  }

  const std::optional<platform::Md5::Digest> stored = StoredMd5(source, layout);
  std::optional<platform::Md5> md5;
  bool md5Unavailable = false;
  if (stored) {
    try {
      md5.emplace();
    } catch (const std::exception&) {
      md5Unavailable = true;
    }
  }
  XXH3_state_t* hash = XXH3_createState();
  XXH3_128bits_reset(hash);
  AudioDamageFinder damage(source, layout, start, end);

  if (end > start) source.AdviseSequential(start);
  std::vector<std::uint8_t> buffer(
      static_cast<std::size_t>(std::min(kReadSize, end - start)));
  try {
    for (std::int64_t offset = start; offset < end;) {
      // Every read after the first starts on a multiple of the read size.
      const std::int64_t stop =
          std::min(end, (offset / kReadSize + 1) * kReadSize);
      const auto count = static_cast<std::size_t>(stop - offset);
      source.ReadAt(offset, buffer.data(), count);
      XXH3_128bits_update(hash, buffer.data(), count);
      if (md5) md5->Update(buffer.data(), count);
      damage.Feed(offset, buffer.data(), count);
      check.digest.bytes += static_cast<std::int64_t>(count);
      offset = stop;
    }
  } catch (...) {
    XXH3_freeState(hash);
    throw;
  }
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(hash));
  XXH3_freeState(hash);
  check.digest.xxh3 = Hex(canonical.digest, sizeof canonical.digest);
  check.findings = damage.Finish();

  if (md5Unavailable) {
    check.digest.md5 = Md5Check::kUnchecked;
  } else if (stored) {
    const platform::Md5::Digest computed = md5->Finish();
    check.digest.md5 =
        computed == *stored ? Md5Check::kVerified : Md5Check::kMismatch;
    if (check.digest.md5 == Md5Check::kMismatch) {
      Finding finding;
      finding.id = FindingId::kMd5Mismatch;
      finding.severity = KindOf(finding.id).severity;
      finding.offset = start;
      finding.message =
          "the audio's MD5 is " + Hex(computed.data(), computed.size()) +
          "; its MD5 chunk holds " + Hex(stored->data(), stored->size());
      check.findings.insert(check.findings.begin(), std::move(finding));
    }
  }
  return check;
}

}  // namespace brevolt
