#include "brevolt/headerless.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/audio_samples.h"
#include "core/format_traits.h"
#include "core/printf_text.h"
#include "core/riff.h"

namespace brevolt {
namespace {

// Samples are taken across the file in this many windows of this size to
// learn its byte phase.
constexpr int kPhaseWindows = 48;
constexpr std::int64_t kWindow = 4096;
// The part of a file that a header, or what is left of one, can take.
constexpr std::int64_t kHeaderZone = std::int64_t{1} << 20;
constexpr std::int64_t kSector = 512;
// What is left of a header starts here, or there is none: audio that
// happens to hold a chunk id's four bytes further in is not taken for one.
constexpr std::int64_t kFirstIdZone = std::int64_t{64} * 1024;
// How much smoother the right byte phase must read than the others, where
// there are several.
constexpr double kPhaseContrast = 0.6;
constexpr int kMaxBlockAlign = 256;

// The layout of the format alone, as the sample rules read one.
ChunkLayout LayoutOf(const RawFormat& format) {
  ChunkLayout layout;
  layout.format = format.Layout();
  return layout;
}

// The median of `values`, which it reorders.
double Median(std::vector<double>& values) {
  const auto middle =
      values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The first offset at or after `offset` whose place in a frame is `phase`.
std::int64_t AtPhase(std::int64_t offset, int phase, int align) {
  const std::int64_t off = ((phase - offset) % align + align) % align;
  return offset + off;
}

// What is left of a header at the start of a file: the chunks a walk can
// follow from the first chunk id it meets, up to the data chunk's body or
// the last chunk it could follow.
struct HeaderRemains {
  std::int64_t end = 0;  // 0: none found
  bool dataHeader = false;
  std::string ids;  // the ids followed, for the report
};

HeaderRemains FindHeaderRemains(const std::vector<std::uint8_t>& head) {
  HeaderRemains remains;
  const auto size = static_cast<std::int64_t>(head.size());
  std::int64_t at = 0;
  // The first chunk id in the header zone: a container header, or a chunk
  // header with a size that stays inside what was read.
  for (; at + 8 <= std::min(size, kFirstIdZone); ++at) {
    const std::uint8_t* p = head.data() + at;
    if (at + 12 <= size && IsWaveHeader(p)) break;
    if (IsCommonChunkId(p) &&
        (FourCC(p) == FourCC("data") || at + 8 + LoadU32(p + 4) <= size)) {
      break;
    }
  }
  if (at + 8 > std::min(size, kFirstIdZone)) return remains;
  while (at + 8 <= size) {
    const std::uint8_t* p = head.data() + at;
    if (at + 12 <= size && IsWaveHeader(p)) {
      remains.ids += remains.ids.empty() ? "" : ", ";
      remains.ids += PrintableIdText(p);
      at += kFirstChunk;
      remains.end = at;
      continue;
    }
    if (!IsCommonChunkId(p)) break;
    remains.ids += remains.ids.empty() ? "" : ", ";
    remains.ids += PrintableIdText(p);
    if (FourCC(p) == FourCC("data")) {
      remains.end = at + 8;
      remains.dataHeader = true;
      break;
    }
    const std::int64_t next = at + 8 + LoadU32(p + 4) + (LoadU32(p + 4) & 1);
    if (next > size) {
      remains.end = at + 8;
      break;
    }
    at = next;
    remains.end = at;
  }
  return remains;
}

// How continuous the audio reads at each byte phase, over windows taken
// across [from, size): the median roughness of the windows that sound.
struct PhaseReading {
  std::vector<double> roughness;  // by phase; empty when all is silence
};

PhaseReading ReadPhases(ByteSource& source, const SampleFormat& samples,
                        std::int64_t from) {
  PhaseReading reading;
  const std::int64_t size = source.Size();
  const int align = samples.blockAlign;
  const std::int64_t span = size - from;
  if (span < std::int64_t{2} * align) return reading;
  const std::int64_t window = std::min(kWindow, span);
  const int windows =
      static_cast<int>(std::min<std::int64_t>(kPhaseWindows, span / window));
  std::vector<std::vector<double>> byPhase(static_cast<std::size_t>(align));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(window));
  for (int i = 0; i < windows; ++i) {
    const std::int64_t at =
        from + (span - window) * i / std::max(1, windows - 1);
    source.ReadAt(at, bytes.data(), bytes.size());
    if (AllZero(bytes.data(), bytes.size())) continue;
    for (int phase = 0; phase < align; ++phase) {
      const auto skip =
          static_cast<std::size_t>(AtPhase(at, phase, align) - at);
      const Texture texture =
          TextureOf(samples, bytes.data() + skip, bytes.size() - skip);
      if (texture.level > 0) {
        byPhase[static_cast<std::size_t>(phase)].push_back(texture.roughness);
      }
    }
  }
  for (auto& values : byPhase) {
    if (values.empty()) return {};
    reading.roughness.push_back(Median(values));
  }
  return reading;
}

// The end of bytes at the start that read as no audio at `phase` (a
// header's text, another file's bytes): past the last 512-byte block in
// the header zone that reads rough, narrowed to the first frame from which
// the audio reads smooth. `from` if there are none.
// The mean step of a sample from one frame to the next, per channel, over
// `frames` frames from `bytes` (in full-scale units).
double MeanStep(const SampleFormat& samples, const std::uint8_t* bytes,
                int frames) {
  const Texture texture =
      TextureOf(samples, bytes,
                static_cast<std::size_t>(frames) *
                    static_cast<std::size_t>(samples.blockAlign));
  return texture.roughness * texture.level * frames / (frames - 1);
}

// The end of bytes at the start that read as no audio at `phase` (a
// header's text, another file's bytes): past the last 512-byte block that
// reads rough before the audio runs steady (damage comes in sectors), then
// back frame by frame while the samples move no more than the audio after
// them does (a header that ended inside the sector). 0 if there are none.
std::int64_t SkipNoise(const std::vector<std::uint8_t>& bytes,
                       const SampleFormat& samples, int phase, double limit) {
  const auto zone = static_cast<std::int64_t>(bytes.size());
  const int align = samples.blockAlign;
  const auto rough = [&](std::int64_t begin) {
    if (AllZero(bytes.data() + begin, kSector)) return false;
    const std::int64_t start = AtPhase(begin, phase, align);
    const std::int64_t end = begin + kSector;
    return end - start >= std::int64_t{2} * align &&
           TextureOf(samples, bytes.data() + start,
                     static_cast<std::size_t>(end - start))
                   .roughness > limit;
  };
  // Blocks in a row that read as audio: the audio runs steady from them on.
  constexpr int kSteady = 8;
  std::int64_t lastRough = -1;
  int smooth = 0;
  for (std::int64_t block = 0; block + kSector <= zone && smooth < kSteady;
       block += kSector) {
    if (rough(block)) {
      lastRough = block;
      smooth = 0;
    } else {
      ++smooth;
    }
  }
  if (lastRough < 0 || smooth < kSteady) return 0;
  std::int64_t start = AtPhase(lastRough + kSector, phase, align);
  constexpr int kTypicalFrames = 64;
  if (start + std::int64_t{kTypicalFrames} * align > zone) return start;
  const double typical =
      MeanStep(samples, bytes.data() + start, kTypicalFrames);
  while (start - align >= lastRough &&
         MeanStep(samples, bytes.data() + start - align, 2) <=
             3 * typical + 1e-6) {
    start -= align;
  }
  return start;
}

std::int64_t LeadingZeros(const std::vector<std::uint8_t>& bytes) {
  return std::find_if(bytes.begin(), bytes.end(),
                      [](std::uint8_t b) { return b != 0; }) -
         bytes.begin();
}

}  // namespace

LayoutFormat RawFormat::Layout() const {
  LayoutFormat format;
  format.offset = kFirstChunk;
  format.size = body.size();
  format.imageBytes = static_cast<std::int64_t>(
      std::min(body.size(), TWavFormatExtensibleInfo::kSize));
  std::memcpy(format.image.raw.data(), body.data(),
              static_cast<std::size_t>(format.imageBytes));
  return format;
}

int RawFormat::BlockAlign() const { return Layout().image.align(); }

bool RawFormat::SamplesRead() const {
  return SampleFormatOf(LayoutOf(*this)).Decoded();
}

std::string RawFormat::Describe() const { return FormatDescription(Layout()); }

std::optional<RawFormat> ParseRawFormat(std::string_view text,
                                        std::string& why) {
  std::vector<std::string_view> fields;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // In pieces: GCC 12 warns of an overlap that a chain of + cannot have.
  std::string complaint(1, '\'');
  complaint.append(text);
  complaint.append("' is not RATE:BITS:CHANNELS[:float|alaw|mulaw]");
  why.swap(complaint);
  if (fields.size() < 3 || fields.size() > 4) return std::nullopt;
  const auto number = [](std::string_view field, std::uint32_t& value) {
    const auto [end, error] =
        std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
  };
  std::uint32_t rate = 0;
  std::uint32_t bits = 0;
  std::uint32_t channels = 0;
  if (!number(fields[0], rate) || !number(fields[1], bits) ||
      !number(fields[2], channels)) {
    return std::nullopt;
  }
  std::uint16_t tag = kTagPcm;
  if (fields.size() == 4) {
    if (fields[3] == "float") {
      tag = kTagFloat;
    } else if (fields[3] == "alaw") {
      tag = kTagAlaw;
    } else if (fields[3] == "mulaw") {
      tag = kTagMulaw;
    } else if (fields[3] != "pcm") {
      return std::nullopt;
    }
  }
  if (rate < 1000 || rate > 1'536'000) {
    why = "a sample rate of " + std::string(fields[0]) +
          " Hz: give 1000 to 1536000";
    return std::nullopt;
  }
  const bool bitsFit =
      tag == kTagPcm     ? (bits == 8 || bits == 16 || bits == 24 || bits == 32)
      : tag == kTagFloat ? (bits == 32 || bits == 64)
                         : bits == 8;
  if (!bitsFit) {
    why = std::string(fields[1]) +
          " bits: integer PCM has 8, 16, 24 or 32, "
          "float 32 or 64, A-law and mu-law 8";
    return std::nullopt;
  }
  if (channels < 1 || channels > 64) {
    why = std::string(fields[2]) + " channels: give 1 to 64";
    return std::nullopt;
  }
  const auto align = static_cast<std::uint16_t>(channels * bits / 8);
  if (align > kMaxBlockAlign) {
    why = std::to_string(channels) + " channels of " + std::to_string(bits) +
          " bits: frames of more than " + std::to_string(kMaxBlockAlign) +
          " bytes are not read";
    return std::nullopt;
  }
  RawFormat format;
  const bool extensible = (tag == kTagPcm || tag == kTagFloat) &&
                          (channels > 2 || bits > 16) &&
                          !(tag == kTagFloat && channels <= 2);
  std::string& body = format.body;
  body = StoreU16(extensible ? kTagExtensible : tag) +
         StoreU16(static_cast<std::uint16_t>(channels)) + StoreU32(rate) +
         StoreU32(rate * align) + StoreU16(align) +
         StoreU16(static_cast<std::uint16_t>(bits));
  if (extensible) {
    const std::uint32_t mask = channels == 1    ? 0x4
                               : channels <= 18 ? (1U << channels) - 1
                                                : 0;
    body += StoreU16(22) + StoreU16(static_cast<std::uint16_t>(bits)) +
            StoreU32(mask) + StoreU16(tag) +
            std::string(
                "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA"
                "\x00\x38\x9B\x71",
                14);
  } else if (tag != kTagPcm) {
    body += StoreU16(0);
  }
  why.clear();
  return format;
}

std::optional<RawFormat> ReferenceFormat(ByteSource& reference,
                                         std::string& why) {
  const ChunkLayout layout = ReadChunkLayout(reference);
  if (!layout.format || layout.format->imageBytes < 16) {
    why = "it has no whole format chunk";
    return std::nullopt;
  }
  if (!layout.data) {
    why = "it has no data chunk";
    return std::nullopt;
  }
  const LayoutFormat& format = *layout.format;
  if (format.image.align() == 0 || format.image.channels() == 0) {
    why = "its format chunk gives no frame size";
    return std::nullopt;
  }
  // The whole body where the file holds it (an extensible format's GUID
  // included), up to a bound no format needs.
  const std::int64_t present = std::min<std::int64_t>(
      reference.Size() - format.offset - kChunkHeader,
      static_cast<std::int64_t>(std::min<std::uint64_t>(format.size, 4096)));
  if (present < 16) {
    why = "its format chunk is cut short";
    return std::nullopt;
  }
  RawFormat raw;
  const auto size = static_cast<std::size_t>(present);
  raw.body.resize(size);
  reference.ReadAt(format.offset + kChunkHeader,
                   reinterpret_cast<std::uint8_t*>(raw.body.data()), size);
  raw.referenceStart = layout.data->BodyOffset();
  return raw;
}

bool SameFormat(const RawFormat& a, const RawFormat& b) {
  return a.body == b.body;
}

AudioPlacement PlaceAudio(ByteSource& source, const RawFormat& format) {
  AudioPlacement placement;
  const std::int64_t size = source.Size();
  const int align = format.BlockAlign();
  if (align <= 0 || align > kMaxBlockAlign) {
    placement.evidence = "the format gives no usable frame size";
    return placement;
  }
  std::vector<std::string> steps;
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min(size, kHeaderZone)));
  if (!head.empty()) source.ReadAt(0, head.data(), head.size());
  const HeaderRemains remains = FindHeaderRemains(head);

  // The byte phase: where samples read most continuous.
  const SampleFormat samples = SampleFormatOf(LayoutOf(format));
  int phase = 0;
  // The reference's header length holds for this file only where the file's
  // bytes up to it are zero (a header never written, or zeroed): a header
  // of another length leaves other bytes there.
  const std::int64_t zeros = LeadingZeros(head);
  const bool referenceFits = remains.end == 0 && format.referenceStart &&
                             zeros >= *format.referenceStart &&
                             *format.referenceStart < size;
  std::optional<int> knownPhase;
  if (remains.dataHeader) {
    knownPhase = static_cast<int>(remains.end % align);
  } else if (referenceFits) {
    knownPhase = static_cast<int>(*format.referenceStart % align);
  }
  double limit = kContinuousBelow;
  if (!samples.Decoded()) {
    phase = knownPhase.value_or(0);
    steps.push_back(
        "the format is not one whose samples are read: frames "
        "taken at byte phase " +
        std::to_string(phase));
  } else {
    const PhaseReading reading = ReadPhases(source, samples, remains.end);
    if (reading.roughness.empty()) {
      phase = knownPhase.value_or(0);
      steps.push_back("the audio is silence: frames taken at byte phase " +
                      std::to_string(phase));
    } else {
      const std::vector<double>& rough = reading.roughness;
      const auto best = std::min_element(rough.begin(), rough.end());
      phase = static_cast<int>(best - rough.begin());
      // The phases a whole sample apart read alike: they start the frame
      // at another channel. What tells them apart is the phase the file's
      // data header or the reference gives, else the bytes as they lie.
      const int sampleBytes = samples.bytes;
      const auto alike = [&](int p) {
        return rough[static_cast<std::size_t>(p)] <= *best * 1.05 + 0.005;
      };
      if (knownPhase && *knownPhase % sampleBytes == phase % sampleBytes &&
          alike(*knownPhase)) {
        phase = *knownPhase;
      } else {
        for (int p = phase % sampleBytes; p < phase; p += sampleBytes) {
          if (alike(p)) {
            phase = p;
            break;
          }
        }
      }
      placement.roughness = rough[static_cast<std::size_t>(phase)];
      bool channelsInDoubt = false;
      for (int p = phase % sampleBytes; p < align; p += sampleBytes) {
        channelsInDoubt = channelsInDoubt || (p != phase && alike(p));
      }
      // The best phase that splits samples: what the chosen one is judged
      // against.
      for (int p = 0; p < align; ++p) {
        if (p % sampleBytes == phase % sampleBytes) continue;
        const double r = rough[static_cast<std::size_t>(p)];
        if (!placement.otherRoughness || r < *placement.otherRoughness) {
          placement.otherRoughness = r;
        }
      }
      const double other = placement.otherRoughness.value_or(0);
      const bool contrast =
          placement.otherRoughness && *best < kPhaseContrast * other;
      if (*best > kContinuousBelow && !contrast) {
        placement.evidence = PrintfText(
            "no byte phase reads as continuous audio: the smoothest has "
            "roughness %.2f, as noise or other data have",
            *best);
        return placement;
      }
      limit = std::max(kContinuousBelow, 3 * *placement.roughness);
      if (placement.otherRoughness) {
        steps.push_back(PrintfText(
            "byte phase %d of %d: roughness %.3f, against %.3f at the best "
            "phase that splits samples",
            phase, align, *placement.roughness, other));
      } else {
        steps.push_back(PrintfText("roughness %.3f", *placement.roughness));
      }
      if (channelsInDoubt) {
        steps.push_back(
            "frames starting at another channel read as smooth: the "
            "channels' order is as " +
            std::string(knownPhase == phase
                            ? "the file's own header or the reference "
                              "gives it"
                            : "the bytes lie, and may be swapped"));
      }
    }
  }

  // The start.
  std::int64_t start = 0;
  if (remains.end > 0) {
    start = AtPhase(remains.end, phase, align);
    steps.push_back(
        (remains.dataHeader ? "audio after the data chunk's header at byte "
                            : "audio after what is left of the header (") +
        (remains.dataHeader
             ? std::to_string(remains.end - 8)
             : remains.ids + ", to byte " + std::to_string(remains.end) + ")"));
  } else {
    if (referenceFits) {
      start = AtPhase(*format.referenceStart, phase, align);
      steps.push_back("the first " + std::to_string(zeros) +
                      " bytes are zero: audio from byte " +
                      std::to_string(start) + ", where the reference's starts" +
                      (zeros > start ? "; the zero bytes after it are kept "
                                       "as silence, so the take keeps its "
                                       "length"
                                     : ""));
    } else {
      start = samples.Decoded() ? SkipNoise(head, samples, phase, limit)
                                : AtPhase(0, phase, align);
      if (start == 0 || start < align) {
        start = AtPhase(0, phase, align);
        steps.push_back(zeros > 0 ? "the first " + std::to_string(zeros) +
                                        " bytes are zero, kept as silence: "
                                        "with no header left, where one "
                                        "ended cannot be told from silence"
                                  : "audio from the first byte at that phase");
      } else {
        steps.push_back("the bytes before byte " + std::to_string(start) +
                        " read as no audio");
      }
    }
  }
  if (start >= size || (size - start) / align == 0) {
    placement.evidence =
        "no whole frame of audio after byte " + std::to_string(start);
    return placement;
  }
  placement.found = true;
  placement.start = start;
  placement.phase = phase;
  placement.end = start + (size - start) / align * align;
  placement.zeroLead = std::min(std::max<std::int64_t>(0, zeros - start),
                                (placement.end - start) / align * align);
  std::string evidence;
  for (const std::string& step : steps) {
    evidence += evidence.empty() ? "" : "; ";
    evidence += step;
  }
  placement.evidence = evidence;
  return placement;
}

std::string WaveHeader(const std::string& formatBody, std::int64_t dataBytes) {
  RawFormat format;
  format.body = formatBody;
  const LayoutFormat layout = format.Layout();
  const auto data = static_cast<std::uint64_t>(dataBytes);
  const std::uint64_t pad = data & 1;
  std::string fmt = "fmt " +
                    StoreU32(static_cast<std::uint32_t>(formatBody.size())) +
                    formatBody;
  if (formatBody.size() % 2 != 0) fmt += '\0';
  const std::optional<std::int64_t> frames = ClockOf(layout).Frames(dataBytes);
  const std::uint64_t sampleCount =
      frames ? static_cast<std::uint64_t>(*frames) : 0;
  std::string fact;
  if (EffectiveTag(layout) != kTagPcm) {
    fact = "fact" + StoreU32(4) +
           StoreU32(static_cast<std::uint32_t>(
               std::min<std::uint64_t>(sampleCount, 0xFFFFFFFF)));
  }
  const std::uint64_t riffSize = 4 + fmt.size() + fact.size() + 8 + data + pad;
  if (8 + riffSize < static_cast<std::uint64_t>(kRf64Threshold)) {
    return "RIFF" + StoreU32(static_cast<std::uint32_t>(riffSize)) + "WAVE" +
           fmt + fact + "data" + StoreU32(static_cast<std::uint32_t>(data));
  }
  const std::uint64_t ds64Chunk = 8 + kDs64FixedPart;
  return "RF64" + StoreU32(kSizeInDs64) + "WAVE" +
         Ds64Chunk(riffSize + ds64Chunk, data, sampleCount) + fmt + fact +
         "data" + StoreU32(kSizeInDs64);
}

SalvagePlan PlanHeaderless(const RawFormat& format,
                           const AudioPlacement& placement,
                           std::int64_t sourceSize) {
  SalvagePlan plan;
  if (!placement.found) {
    plan.outcome = SalvageOutcome::kRefused;
    plan.reason = placement.evidence;
    return plan;
  }
  plan.outcome = SalvageOutcome::kRepair;
  const std::int64_t audio = placement.end - placement.start;
  std::string header = WaveHeader(format.body, audio);
  plan.rf64 = header.compare(0, 4, "RF64") == 0;
  plan.copySize = static_cast<std::int64_t>(header.size()) + audio + audio % 2;
  plan.pieces.push_back(CopyPiece{std::move(header), 0, 0});
  std::int64_t from = placement.start;
  std::int64_t length = audio;
  if (SampleFormatOf(LayoutOf(format)).kind == SampleKind::kUnsigned8 &&
      placement.zeroLead > 0) {
    // Zero bytes are 8-bit audio at full scale, not silence: the copy gets
    // silence there.
    plan.pieces.push_back(CopyPiece{
        std::string(static_cast<std::size_t>(placement.zeroLead), '\x80'), 0,
        0});
    from += placement.zeroLead;
    length -= placement.zeroLead;
  }
  if (length > 0) plan.pieces.push_back(CopyPiece{{}, from, length});
  if (audio % 2 != 0)
    plan.pieces.push_back(CopyPiece{std::string(1, '\0'), 0, 0});
  SalvageRepair repair;
  repair.field = "header";
  repair.offset = 0;
  repair.bytesDropped = placement.start + (sourceSize - placement.end);
  repair.action =
      "made a header for " + format.Describe() +
      " around the audio from byte " + std::to_string(placement.start) +
      " to " + std::to_string(placement.end) + " (" + placement.evidence + ")";
  plan.repairs.push_back(repair);
  plan.bytesDropped = repair.bytesDropped;
  plan.audioBytes = audio;
  const AudioClock clock = ClockOf(format.Layout());
  plan.frames = clock.Frames(audio);
  plan.seconds = clock.Seconds(audio);
  return plan;
}

}  // namespace brevolt
