#include "core/audio_damage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/audio_samples.h"
#include "core/file_magic.h"
#include "core/format_traits.h"
#include "core/printf_text.h"
#include "core/riff.h"

namespace brevolt {
namespace {

// Storage loses and misplaces whole sectors; the rules look at the audio in
// the file's 512-byte sectors and 4 KiB blocks.
constexpr std::int64_t kSector = 512;
constexpr std::int64_t kBlock = 4096;
// The part of each block whose samples are measured first.
constexpr std::int64_t kMeasured = kBlock / 4;

// Below this mean level (about -54 dBFS) audio counts as silent: a fade, a
// pause, the noise floor.
constexpr double kSounding = 0.002;
// Frames on each side of a suspect spot that show whether audio sounds
// there.
constexpr std::int64_t kContextFrames = 64;

// The roughness below which audio reads as smooth at its byte phase, and
// how much smoother another phase must be to count as the right one.
constexpr double kSmooth = 0.5;
constexpr double kRoughAtPhase = 0.8;
constexpr double kPhaseContrast = 0.5;
// A mean level no music keeps for 4 KiB (about -12 dBFS), and audio read
// at the wrong byte of its samples has (about -6 dBFS).
constexpr double kMisreadLevel = 0.25;
// Blocks in a row that must agree on a new phase before a slip is reported,
// and how far before the first of them the slip is looked for.
constexpr int kSlipVotes = 2;
constexpr std::int64_t kSlipSearch = 16 * kBlock;

// Findings of one kind listed one by one; the rest are counted in one.
constexpr int kListedPerKind = 32;

// Blocks remembered for repeats (256 MiB of audio back), and the longest
// repeat that is still a misplaced write rather than a loop in the music.
constexpr std::size_t kRememberedBlocks = 65536;
constexpr std::int64_t kLongestRepeat = 16;

}  // namespace

class AudioDamageFinder::Rules {
 public:
  Rules(ByteSource& source, const ChunkLayout& layout, std::int64_t start,
        std::int64_t end)
      : source_(source),
        format_(SampleFormatOf(layout)),
        start_(start),
        end_(end) {
    if (layout.format) clock_ = ClockOf(*layout.format);
    hashes_.resize(kRememberedBlocks);
    for (Finding& more : more_) more.count = 0;
  }

  void Feed(std::int64_t offset, const std::uint8_t* bytes, std::size_t count) {
    const std::int64_t stop = offset + static_cast<std::int64_t>(count);
    // Whole sectors and blocks only: the first and last of the audio are
    // cut by the data chunk's edges. Each block follows its sectors, so that
    // both rules see the other's state as of the same byte.
    for (std::int64_t sector = RoundUp(offset, kSector);
         sector + kSector <= stop; sector += kSector) {
      Sector(sector, bytes + (sector - offset));
      const std::int64_t end = sector + kSector;
      if (end % kBlock == 0 && end - kBlock >= offset) {
        Block(end - kBlock, bytes + (end - kBlock - offset));
      }
    }
  }

  std::vector<Finding> Finish() {
    if (zeroFrom_ >= 0) ZeroRun(zeroFrom_, zeroTo_);
    CloseRepeat();
    CloseText();
    for (Finding& more : more_) {
      if (more.count == 0) continue;
      more.message = PrintfText(
          "%llu more of the same from %lld on; the first %d are listed",
          Ull(more.count), Ll(more.offset), kListedPerKind);
      findings_.push_back(std::move(more));
    }
    std::stable_sort(
        findings_.begin(), findings_.end(),
        [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
    return std::move(findings_);
  }

 private:
  static std::int64_t RoundUp(std::int64_t value, std::int64_t step) {
    return (value + step - 1) / step * step;
  }

  void Add(FindingId id, std::int64_t offset, std::int64_t bytes,
           std::string message) {
    // A hostile file can put a mark in every sector: past the first few,
    // findings of a kind are counted in one.
    Finding& more = more_[static_cast<std::size_t>(id)];
    if (listed_[static_cast<std::size_t>(id)]++ >= kListedPerKind) {
      if (more.count++ == 0) {
        more.id = id;
        more.severity = KindOf(id).severity;
        more.offset = offset;
      }
      return;
    }
    Finding finding;
    finding.id = id;
    finding.severity = KindOf(id).severity;
    finding.offset = offset;
    finding.message = std::move(message);
    finding.bytes = bytes;
    if (clock_) {
      finding.at = clock_->Seconds(offset - start_);
      finding.seconds = clock_->Seconds(bytes);
    }
    findings_.push_back(std::move(finding));
  }

  // Reads the audio's bytes in [from, to), clipped to the audio.
  std::vector<std::uint8_t> Around(std::int64_t from, std::int64_t to) {
    from = std::max(from, start_);
    to = std::min(to, end_);
    std::vector<std::uint8_t> bytes(
        static_cast<std::size_t>(std::max<std::int64_t>(0, to - from)));
    if (!bytes.empty()) source_.ReadAt(from, bytes.data(), bytes.size());
    return bytes;
  }

  // The offset of the first whole frame at or after `offset`.
  [[nodiscard]] std::int64_t FrameAtOrAfter(std::int64_t offset) const {
    const std::int64_t align = format_.blockAlign;
    return start_ + RoundUp(offset - start_, align);
  }

  // Zeroed sectors ---------------------------------------------------------

  void Sector(std::int64_t offset, const std::uint8_t* bytes) {
    if (AllZero(bytes, kSector)) {
      if (zeroFrom_ < 0) zeroFrom_ = offset;
      zeroTo_ = offset + kSector;
    } else if (zeroFrom_ >= 0) {
      ZeroRun(zeroFrom_, zeroTo_);
      zeroFrom_ = -1;
    }
    if (textFrom_ < 0 && offset + 16 <= end_) {
      if (const auto name = FileMagicAt(bytes)) {
        Add(FindingId::kForeignBytes, offset, kSector,
            PrintfText("another file's header (%.*s) at %lld, inside the audio",
                       static_cast<int>(name->size()), name->data(),
                       Ll(offset)));
      }
    }
  }

  // A run of zeroed sectors is a lost write when the zeros stop at the
  // sectors' edges (give or take the zero bytes a sample may hold) and
  // audio sounds on both sides; silence in a recording fades in and out
  // and starts anywhere.
  void ZeroRun(std::int64_t from, std::int64_t to) {
    if (!format_.Decoded()) return;
    const std::int64_t slack = std::int64_t{2} * format_.blockAlign;
    const std::int64_t context = kContextFrames * format_.blockAlign;
    if (from - slack - context < start_ || to + slack + context > end_) return;
    const std::vector<std::uint8_t> before =
        Around(from - slack - context, from);
    const std::vector<std::uint8_t> after = Around(to, to + slack + context);
    const auto zerosBefore = static_cast<std::int64_t>(
        std::find_if(before.rbegin(), before.rend(),
                     [](std::uint8_t b) { return b != 0; }) -
        before.rbegin());
    const auto zerosAfter = static_cast<std::int64_t>(
        std::find_if(after.begin(), after.end(),
                     [](std::uint8_t b) { return b != 0; }) -
        after.begin());
    if (zerosBefore >= slack || zerosAfter >= slack) return;
    // The frames that end before the zeros, and those that start after.
    const std::int64_t beforeFrames = FrameAtOrAfter(from - slack - context);
    const std::int64_t lastBefore =
        FrameAtOrAfter(from - zerosBefore) - format_.blockAlign;
    const std::int64_t firstAfter = FrameAtOrAfter(to + zerosAfter);
    const std::int64_t beforeOffset = beforeFrames - (from - slack - context);
    const Texture sideBefore =
        TextureOf(format_, before.data() + beforeOffset,
                  static_cast<std::size_t>(
                      std::max<std::int64_t>(0, lastBefore - beforeFrames)));
    const std::int64_t afterOffset = firstAfter - to;
    const Texture sideAfter =
        afterOffset < static_cast<std::int64_t>(after.size())
            ? TextureOf(format_, after.data() + afterOffset,
                        after.size() - static_cast<std::size_t>(afterOffset))
            : Texture{};
    if (sideBefore.level < kSounding || sideAfter.level < kSounding) return;
    Add(FindingId::kZeroedSectors, from, to - from,
        PrintfText("%lld zero bytes from %lld, on 512-byte sector boundaries, "
                   "inside sounding audio: lost sectors",
                   Ll(to - from), Ll(from)));
  }

  // Blocks -----------------------------------------------------------------

  void Block(std::int64_t offset, const std::uint8_t* bytes) {
    Text(offset, bytes);
    if (!format_.Decoded()) return;
    const std::int64_t first = FrameAtOrAfter(offset);
    // Most blocks of music read smooth and sounding from their first
    // kilobyte; the others are measured whole before a rule acts on them.
    Texture texture = TextureAtPhase(bytes, first - offset + phase_, kMeasured);
    if (texture.roughness >= kSmooth || texture.level < kSounding) {
      texture = TextureAtPhase(bytes, first - offset + phase_);
    }
    Slip(offset, bytes, first - offset, texture);
    Repeat(offset, bytes, texture);
  }

  // The texture of a block's first `length` bytes, read from `skip` bytes
  // on (at the byte phase that skip sets).
  Texture TextureAtPhase(const std::uint8_t* bytes, std::int64_t skip,
                         std::int64_t length = kBlock) const {
    skip %= format_.blockAlign;
    return TextureOf(format_, bytes + skip,
                     static_cast<std::size_t>(length - skip));
  }

  // Text -------------------------------------------------------------------

  void Text(std::int64_t offset, const std::uint8_t* bytes) {
    if (LooksLikeText(bytes, kBlock)) {
      if (textFrom_ < 0) textFrom_ = offset;
      textTo_ = offset + kBlock;
      return;
    }
    CloseText();
  }

  void CloseText() {
    if (textFrom_ < 0) return;
    // The text's own edges, past the whole blocks it fills.
    std::int64_t from = textFrom_;
    const std::vector<std::uint8_t> before = Around(from - kBlock, from);
    for (auto b = before.rbegin(); b != before.rend() && IsTextByte(*b); ++b) {
      --from;
    }
    std::int64_t to = textTo_;
    const std::vector<std::uint8_t> after = Around(to, to + kBlock);
    for (auto b = after.begin(); b != after.end() && IsTextByte(*b); ++b) {
      ++to;
    }
    Add(FindingId::kForeignBytes, from, to - from,
        PrintfText("%lld bytes of text from %lld, inside the audio",
                   Ll(to - from), Ll(from)));
    textFrom_ = -1;
  }

  // Frame slips ------------------------------------------------------------

  // Audio read at its own byte phase is smooth; after bytes were lost or
  // inserted it reads as noise there and smooth at another phase. A slip is
  // reported where blocks in a row agree on the new phase, after audio that
  // was smooth at the old one.
  void Slip(std::int64_t offset, const std::uint8_t* bytes,
            std::int64_t firstFrame, const Texture& now) {
    if (format_.bytes < 2) return;
    const auto holds = [&] {
      smoothSeen_ = true;
      lastSmooth_ = offset;
      votes_ = 0;
    };
    // Read at the wrong byte, a sample's high byte is another's low byte:
    // the audio turns rough, or, where it is quiet and smooth, loud.
    const bool suspect =
        now.roughness >= kRoughAtPhase || now.level >= kMisreadLevel;
    if (!suspect) {
      if (now.roughness < kSmooth) holds();
      return;
    }
    if (!smoothSeen_ || now.level < kSounding) {
      votes_ = 0;
      return;
    }
    int best = -1;
    Texture bestTexture;
    // A shift by whole samples only turns the channels round, which reads
    // as smooth as before: the byte within a sample is what slips.
    for (int shift = 1; shift < format_.bytes; ++shift) {
      const Texture texture =
          TextureAtPhase(bytes, firstFrame + phase_ + shift);
      if (best < 0 || texture.roughness < bestTexture.roughness) {
        best = shift;
        bestTexture = texture;
      }
    }
    if (best < 0 || bestTexture.roughness >= kRoughAtPhase ||
        bestTexture.roughness >= kPhaseContrast * now.roughness ||
        bestTexture.level < kSounding || bestTexture.level >= now.level) {
      // No other byte reads better: the phase holds.
      if (now.roughness < kSmooth) {
        holds();
      } else {
        votes_ = 0;
      }
      return;
    }
    const int phase = (phase_ + best) % format_.blockAlign;
    if (votes_ == 0 || phase != votedPhase_) {
      votedPhase_ = phase;
      votedAt_ = offset;
      votes_ = 0;
    }
    if (++votes_ < kSlipVotes) return;
    ReportSlip(votedAt_, phase);
    phase_ = phase;
    votes_ = 0;
  }

  // The frame where the old phase stops fitting and the new one starts:
  // the split between the last block that read smooth at the old phase
  // and the first vote that leaves the least movement on either side.
  void ReportSlip(std::int64_t votedAt, int phase) {
    const std::int64_t from =
        std::max({start_, lastSmooth_, votedAt - kSlipSearch});
    const std::vector<std::uint8_t> bytes = Around(from, votedAt + kBlock);
    const std::int64_t align = format_.blockAlign;
    const std::int64_t oldFirst =
        (FrameAtOrAfter(from) - from + phase_) % align;
    const std::int64_t newFirst = (FrameAtOrAfter(from) - from + phase) % align;
    // Movement between neighbouring frames, at each phase, per frame start.
    const auto movement = [&](std::int64_t first) {
      std::vector<double> moved;
      for (std::int64_t at = first + align;
           at + align <= static_cast<std::int64_t>(bytes.size()); at += align) {
        const Texture pair = TextureOf(format_, bytes.data() + at - align,
                                       static_cast<std::size_t>(2 * align));
        moved.push_back(pair.roughness * pair.level);
      }
      return moved;
    };
    const std::vector<double> oldMoved = movement(oldFirst);
    const std::vector<double> newMoved = movement(newFirst);
    const std::size_t frames = std::min(oldMoved.size(), newMoved.size());
    double cost = 0;
    for (std::size_t f = 0; f < frames; ++f) cost += newMoved[f];
    double best = cost;
    std::size_t split = 0;
    for (std::size_t f = 0; f < frames; ++f) {
      cost += oldMoved[f] - newMoved[f];
      if (cost < best) {
        best = cost;
        split = f + 1;
      }
    }
    const std::int64_t at =
        from + newFirst + static_cast<std::int64_t>(split) * align;
    const auto shift = static_cast<int>((phase - phase_ + align) % align);
    Add(FindingId::kFrameSlip, at, 0,
        PrintfText("the samples from about %lld on line up %d byte%s later "
                   "(or %d earlier) than those before: bytes lost or inserted",
                   Ll(at), shift, shift == 1 ? "" : "s",
                   static_cast<int>(align) - shift));
  }

  // Repeated blocks --------------------------------------------------------

  // A sounding block that repeats an earlier one byte for byte, where the
  // blocks around the two differ: a misplaced write. Loops and test tones
  // repeat whole stretches, which the neighbours show.
  void Repeat(std::int64_t offset, const std::uint8_t* bytes,
              const Texture& texture) {
    const std::int64_t index = (offset - RoundUp(start_, kBlock)) / kBlock;
    const bool sounding = texture.level >= kSounding && texture.roughness > 0 &&
                          !AllZero(bytes, kBlock);
    const std::uint64_t hash = sounding ? XXH3_64bits(bytes, kBlock) : 0;
    const auto slot = [](std::int64_t i) {
      return static_cast<std::size_t>(i) % kRememberedBlocks;
    };
    const std::uint64_t evicted = hashes_[slot(index)];
    if (index >= static_cast<std::int64_t>(kRememberedBlocks) && evicted != 0) {
      const auto found = latest_.find(evicted);
      if (found != latest_.end() &&
          found->second ==
              index - static_cast<std::int64_t>(kRememberedBlocks)) {
        latest_.erase(found);
      }
    }
    const auto hashAt = [&](std::int64_t i) -> std::uint64_t {
      if (i < 0 || index - i >= static_cast<std::int64_t>(kRememberedBlocks)) {
        return 1;  // unknown: never equal to a sounding block's hash of 0
      }
      return hashes_[slot(i)];
    };
    if (repeatLength_ > 0) {
      if (hash != 0 && hash == hashAt(repeatOf_ + repeatLength_)) {
        ++repeatLength_;
      } else {
        CloseRepeat();
      }
    }
    if (repeatLength_ == 0 && hash != 0) {
      const auto found = latest_.find(hash);
      if (found != latest_.end() &&
          hashAt(index - 1) != hashAt(found->second - 1)) {
        repeatOf_ = found->second;
        repeatAt_ = offset;
        repeatLength_ = 1;
      }
    }
    hashes_[slot(index)] = hash;
    if (hash != 0) latest_[hash] = index;
  }

  // How far the audio jumps at `seam`, which may fall inside a frame: the
  // largest movement of the three steps between frames around it, against
  // the mean movement of a step before it.
  double SeamJump(std::int64_t seam) {
    const std::int64_t align = format_.blockAlign;
    const std::int64_t frame = FrameAtOrAfter(seam);
    const std::int64_t from = frame - (kContextFrames + 1) * align;
    if (from < start_ || frame + 2 * align > end_) return 0;
    const std::vector<std::uint8_t> bytes = Around(from, frame + 2 * align);
    // The movement of one step, summed over the channels.
    const auto step = [&](std::int64_t at) {
      const Texture pair = TextureOf(format_, bytes.data() + (at - from),
                                     static_cast<std::size_t>(2 * align));
      return pair.roughness * pair.level * 2 * format_.channels;
    };
    const Texture before =
        TextureOf(format_, bytes.data(),
                  static_cast<std::size_t>(kContextFrames * align));
    const double usual = before.roughness * before.level * format_.channels *
                         kContextFrames / (kContextFrames - 1);
    const double jump =
        std::max({step(frame - 2 * align), step(frame - align), step(frame)});
    return usual > 0 ? jump / usual : 0;
  }

  void CloseRepeat() {
    if (repeatLength_ == 0) return;
    const std::int64_t after = repeatAt_ + repeatLength_ * kBlock;
    // A copy put in the wrong place breaks the waveform at an edge; a tone
    // that repeats runs on smoothly across both.
    constexpr double kBreak = 2;
    if (repeatLength_ <= kLongestRepeat &&
        (SeamJump(repeatAt_) > kBreak || SeamJump(after) > kBreak)) {
      const std::int64_t bytes = repeatLength_ * kBlock;
      const std::int64_t original =
          RoundUp(start_, kBlock) + repeatOf_ * kBlock;
      Add(FindingId::kRepeatedBlock, repeatAt_, bytes,
          PrintfText("the %lld bytes from %lld repeat those from %lld byte "
                     "for byte",
                     Ll(bytes), Ll(repeatAt_), Ll(original)));
    }
    repeatLength_ = 0;
  }

  ByteSource& source_;
  SampleFormat format_;
  std::optional<AudioClock> clock_;
  std::int64_t start_;
  std::int64_t end_;
  std::vector<Finding> findings_;
  // Findings of each kind listed so far, and those counted past them.
  std::vector<int> listed_ = std::vector<int>(FindingKinds().size());
  std::vector<Finding> more_ = std::vector<Finding>(FindingKinds().size());

  std::int64_t zeroFrom_ = -1;
  std::int64_t zeroTo_ = 0;
  std::int64_t textFrom_ = -1;
  std::int64_t textTo_ = 0;

  int phase_ = 0;  // the byte phase the audio is read at, after slips
  bool smoothSeen_ = false;
  std::int64_t lastSmooth_ = 0;  // the last block smooth at the phase
  int votes_ = 0;
  int votedPhase_ = 0;
  std::int64_t votedAt_ = 0;

  std::vector<std::uint64_t> hashes_;  // by block index, a ring
  std::unordered_map<std::uint64_t, std::int64_t> latest_;
  std::int64_t repeatOf_ = 0;
  std::int64_t repeatAt_ = 0;
  std::int64_t repeatLength_ = 0;
};

AudioDamageFinder::AudioDamageFinder(ByteSource& source,
                                     const ChunkLayout& layout,
                                     std::int64_t start, std::int64_t end)
    : rules_(std::make_unique<Rules>(source, layout, start, end)) {}

AudioDamageFinder::~AudioDamageFinder() = default;

void AudioDamageFinder::Feed(std::int64_t offset, const std::uint8_t* bytes,
                             std::size_t count) {
  rules_->Feed(offset, bytes, count);
}

std::vector<Finding> AudioDamageFinder::Finish() { return rules_->Finish(); }

}  // namespace brevolt
