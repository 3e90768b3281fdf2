#include "brevolt/carve.h"

#include <algorithm>
#include <array>
#include <future>

#include "brevolt/findings.h"
#include "core/audio_samples.h"
#include "core/file_magic.h"
#include "core/format_traits.h"
#include "core/riff.h"

namespace brevolt {
namespace {

constexpr std::int64_t kSector = 512;
// Audio without a header is judged in blocks of this size.
constexpr std::int64_t kBlock = 4096;
constexpr std::int64_t kReadSize = std::int64_t{4} << 20;
// Zeroed sectors in a row that end a recording: more than a cluster of
// the cards recorders use, and seconds of digital silence (6 s of 16-bit
// stereo at 44.1 kHz), more than recordings hold.
constexpr std::int64_t kEmptyRun = std::int64_t{1} << 20;
// The shortest audio without a header that is carved: less is more likely
// a directory or a table that happens to read smooth.
constexpr std::int64_t kShortestHeaderless = std::int64_t{64} * 1024;
// How bytes read as audio. Other files' data (compressed, encrypted, random)
// reads loud and as rough as white noise at every byte phase: roughness
// about 1.3 at a mean level about 0.5. Music, speech and field recordings
// measured in 512-byte sectors stay below roughness 1.0 wherever they are
// louder than -20 dBFS (a mean level of 0.1); the noise floor of a quiet
// passage reads rough, but quiet. Audio starts only where it reads smooth
// (below 0.8) and sounds (above -66 dBFS: tables of small numbers read
// smooth, but quieter).
constexpr double kForeignRough = 1.0;
constexpr double kForeignLevel = 0.1;
constexpr double kQuietest = 0.0005;
// Sectors in a row that read as other data before a recording is ended by
// them: a burst of noise in a recording is shorter.
constexpr int kForeignSectors = 8;
// Offsets listed by the first pass are kept up to this many of each kind,
// so that an image full of other files cannot grow memory without bound.
constexpr std::size_t kMaxMarks = std::size_t{1} << 20;

std::optional<CarveVolume> FatVolume(const std::uint8_t* boot,
                                     std::int64_t at) {
  if (boot[510] != 0x55 || boot[511] != 0xAA) return std::nullopt;
  if (std::equal(boot + 3, boot + 11, "EXFAT   ")) {
    const int sectorShift = boot[108];
    const int clusterShift = boot[109];
    if (sectorShift < 9 || sectorShift > 12 ||
        sectorShift + clusterShift > 25) {
      return std::nullopt;
    }
    CarveVolume volume;
    volume.kind = "exFAT";
    volume.cluster = std::int64_t{1} << (sectorShift + clusterShift);
    volume.dataStart =
        at + (static_cast<std::int64_t>(LoadU32(boot + 88)) << sectorShift);
    volume.dataEnd =
        volume.dataStart +
        static_cast<std::int64_t>(LoadU32(boot + 92)) * volume.cluster;
    return volume;
  }
  const std::int64_t bytesPerSector = LoadU16(boot + 11);
  const std::int64_t sectorsPerCluster = boot[13];
  const std::int64_t reserved = LoadU16(boot + 14);
  const std::int64_t fats = boot[16];
  const std::int64_t rootEntries = LoadU16(boot + 17);
  const bool sectorSizeOk = bytesPerSector == 512 || bytesPerSector == 1024 ||
                            bytesPerSector == 2048 || bytesPerSector == 4096;
  const bool clusterOk = sectorsPerCluster > 0 &&
                         (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
  if (!sectorSizeOk || !clusterOk || reserved == 0 || fats == 0 || fats > 2) {
    return std::nullopt;
  }
  const std::int64_t fatSize =
      LoadU16(boot + 22) != 0 ? LoadU16(boot + 22) : LoadU32(boot + 36);
  const std::int64_t total =
      LoadU16(boot + 19) != 0 ? LoadU16(boot + 19) : LoadU32(boot + 32);
  const std::int64_t rootSectors =
      (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
  const std::int64_t dataSector = reserved + fats * fatSize + rootSectors;
  if (fatSize == 0 || total <= dataSector) return std::nullopt;
  const std::int64_t clusters = (total - dataSector) / sectorsPerCluster;
  CarveVolume volume;
  // Only FAT32 keeps its FAT size in the 32-bit field.
  volume.kind = LoadU16(boot + 22) == 0 ? "FAT32"
                : clusters < 4085       ? "FAT12"
                                        : "FAT16";
  volume.cluster = sectorsPerCluster * bytesPerSector;
  volume.dataStart = at + dataSector * bytesPerSector;
  volume.dataEnd = at + total * bytesPerSector;
  return volume;
}

// Whether a sector holds text, up to the zeros that may follow it (the
// slack of a text file's last cluster).
bool SectorIsText(const std::uint8_t* sector, std::size_t count) {
  while (count > 0 && sector[count - 1] == 0) --count;
  return count >= 16 && LooksLikeText(sector, count);
}

// What a stretch of bytes is, read in a format.
enum class Reading : std::uint8_t {
  kZero,     // all zero bytes: silence, or an empty sector
  kAudio,    // smooth and sounding
  kQuiet,    // neither: a quiet passage, its noise floor
  kForeign,  // text, or as loud and rough as other files' data
};

Reading ReadAs(const Texture& texture) {
  if (texture.roughness > kForeignRough && texture.level > kForeignLevel) {
    return Reading::kForeign;
  }
  return texture.roughness < kContinuousBelow && texture.level >= kQuietest
             ? Reading::kAudio
             : Reading::kQuiet;
}

// Whether any sector of a block holds text.
bool HoldsText(const std::uint8_t* block, std::int64_t count) {
  for (std::int64_t at = 0; at < count; at += kSector) {
    if (SectorIsText(block + at,
                     static_cast<std::size_t>(std::min(kSector, count - at)))) {
      return true;
    }
  }
  return false;
}

// The first pass's findings: offsets of sectors that start a WAVE header or
// another file, runs of zeroed sectors, and runs of blocks that read as
// audio in the given format.
struct Marks {
  std::vector<std::int64_t> waves;
  std::vector<std::int64_t> others;
  std::vector<std::pair<std::int64_t, std::int64_t>> emptyRuns;
  std::vector<std::pair<std::int64_t, std::int64_t>> audioRuns;
};

// The smallest roughness of a block over the byte phases of its frames,
// and its level there.
Texture BestTexture(const SampleFormat& samples, const std::uint8_t* bytes,
                    std::size_t count) {
  // Audio on a card mostly lies at the first phase: smooth there settles it.
  Texture best = TextureOf(samples, bytes, count);
  if (best.roughness < kContinuousBelow / 2) return best;
  for (int phase = 1; phase < samples.blockAlign; ++phase) {
    const Texture texture = TextureOf(samples, bytes + phase, count - phase);
    if (texture.roughness < best.roughness) best = texture;
  }
  return best;
}

class Carver {
 public:
  Carver(ByteSource& image, const CarveOptions& options)
      : image_(image), options_(options), size_(image.Size()) {
    if (options.format) {
      ChunkLayout layout;
      layout.format = options.format->Layout();
      samples_ = SampleFormatOf(layout);
    }
  }

  CarveResult Run() {
    try {
      volumes_ = FindVolumes(image_);
    } catch (const std::exception&) {
      // No volume read: the whole image is looked at.
    }
    const bool read = FirstPass();
    result_.unreadableSectors = unreadable_;
    if (!read) return std::move(result_);
    std::vector<Carving>& carvings = result_.carvings;
    // Every header is carved, also one inside another recording's declared
    // size: a fragmented file's size covers other files' clusters.
    for (const std::int64_t header : marks_.waves) {
      if (Stopped()) return std::move(result_);
      try {
        if (std::optional<Carving> carving = FromHeader(header)) {
          carvings.push_back(std::move(*carving));
        }
      } catch (const std::exception& e) {
        result_.failures.emplace_back(header, e.what());
      }
    }
    if (samples_.Decoded()) {
      std::vector<Carving> headerless = Headerless(carvings);
      carvings.insert(carvings.end(),
                      std::make_move_iterator(headerless.begin()),
                      std::make_move_iterator(headerless.end()));
      std::sort(carvings.begin(), carvings.end(),
                [](const Carving& a, const Carving& b) {
                  return a.offset < b.offset;
                });
    }
    return std::move(result_);
  }

 private:
  [[nodiscard]] bool Stopped() const {
    return options_.stopped && options_.stopped();
  }

  bool FirstPass() {
    image_.AdviseSequential(0);
    // The next block is read while this one is looked at: a card reads no
    // faster than its device, and the looking should cost no time of it.
    const auto blockBytes =
        static_cast<std::size_t>(std::min(kReadSize, size_));
    std::vector<std::uint8_t> buffer(blockBytes);
    std::vector<std::uint8_t> next(blockBytes);
    const auto read = [this](std::int64_t at, std::vector<std::uint8_t>& into) {
      if (at < size_) {
        // The block after is asked for ahead, so that the device always
        // has a read queued.
        image_.Prefetch(at + kReadSize, kReadSize);
        ReadSalvaging(at, into.data(), std::min(kReadSize, size_ - at));
      }
    };
    std::future<void> reading =
        std::async(std::launch::async, read, 0, std::ref(next));
    std::int64_t emptyFrom = -1;
    std::int64_t audioFrom = -1;
    std::int64_t audioTo = -1;  // end of the last audio block of the run
    const auto closeAudio = [&] {
      if (audioFrom >= 0 && marks_.audioRuns.size() < kMaxMarks) {
        marks_.audioRuns.emplace_back(audioFrom, audioTo);
      }
      audioFrom = -1;
    };
    for (std::int64_t at = 0; at < size_; at += kReadSize) {
      reading.get();  // raises what the read raised
      std::swap(buffer, next);
      if (Stopped()) return false;
      reading =
          std::async(std::launch::async, read, at + kReadSize, std::ref(next));
      const std::int64_t count = std::min(kReadSize, size_ - at);
      for (std::int64_t s = 0; s < count; s += kSector) {
        const std::uint8_t* p = buffer.data() + s;
        const std::int64_t bytes = std::min(kSector, count - s);
        const std::int64_t offset = at + s;
        if (AllZero(p, static_cast<std::size_t>(bytes))) {
          if (emptyFrom < 0) emptyFrom = offset;
          continue;
        }
        if (emptyFrom >= 0 && offset - emptyFrom >= kEmptyRun &&
            marks_.emptyRuns.size() < kMaxMarks) {
          marks_.emptyRuns.emplace_back(emptyFrom, offset);
        }
        emptyFrom = -1;
        if (bytes < static_cast<std::int64_t>(kFileMagicBytes)) continue;
        if (IsWaveHeader(p)) {
          if (marks_.waves.size() < kMaxMarks) marks_.waves.push_back(offset);
        } else if (FileMagicAt(p) && marks_.others.size() < kMaxMarks) {
          marks_.others.push_back(offset);
        }
      }
      if (samples_.Decoded()) {
        for (std::int64_t b = 0; b < count; b += kBlock) {
          const std::int64_t offset = at + b;
          const std::int64_t bytes = std::min(kBlock, count - b);
          const std::uint8_t* p = buffer.data() + b;
          if (AllZero(p, static_cast<std::size_t>(bytes))) {
            // Short silences stay inside a run; a long one ends it.
            if (audioFrom >= 0 && offset + bytes - audioTo >= kEmptyRun) {
              closeAudio();
            }
            continue;
          }
          // A run starts where audio reads smooth and sounding, goes on
          // through quiet passages, and ends at other data.
          const bool magic =
              bytes >= static_cast<std::int64_t>(kFileMagicBytes) &&
              (IsWaveHeader(p) || FileMagicAt(p));
          const Reading reading =
              magic || HoldsText(p, bytes)
                  ? Reading::kForeign
                  : ReadAs(BestTexture(samples_, p,
                                       static_cast<std::size_t>(bytes)));
          if (reading == Reading::kForeign) {
            closeAudio();
          } else if (reading == Reading::kAudio || audioFrom >= 0) {
            if (audioFrom < 0) audioFrom = offset;
            audioTo = offset + bytes;
          }
        }
      }
      if (options_.progress) options_.progress(at + count);
    }
    if (emptyFrom >= 0 && size_ - emptyFrom >= kEmptyRun) {
      marks_.emptyRuns.emplace_back(emptyFrom, size_);
    }
    closeAudio();
    return true;
  }

  // Reads a block; where the device fails, sector by sector, with each
  // sector it cannot read taken as zeros and counted. A failing card still
  // gives what it can.
  void ReadSalvaging(std::int64_t at, std::uint8_t* into, std::int64_t count) {
    try {
      image_.ReadAt(at, into, static_cast<std::size_t>(count));
      return;
    } catch (const std::exception&) {
    }
    for (std::int64_t s = 0; s < count; s += kSector) {
      const std::int64_t bytes = std::min(kSector, count - s);
      try {
        image_.ReadAt(at + s, into + s, static_cast<std::size_t>(bytes));
      } catch (const std::exception&) {
        std::fill_n(into + s, bytes, 0);
        ++unreadable_;
      }
    }
  }

  // The first offset in `marks` after `from`, or the image's end.
  [[nodiscard]] std::int64_t NextMark(const std::vector<std::int64_t>& marks,
                                      std::int64_t from) const {
    const auto next = std::upper_bound(marks.begin(), marks.end(), from);
    return next == marks.end() ? size_ : *next;
  }

  [[nodiscard]] std::int64_t NextEmptyRun(std::int64_t from) const {
    const auto& runs = marks_.emptyRuns;
    // The first run that ends after `from`: runs are in order and apart.
    const auto run = std::upper_bound(
        runs.begin(), runs.end(), from,
        [](std::int64_t at, const auto& r) { return at < r.second; });
    if (run == runs.end()) return size_;
    return std::max(run->first, from);
  }

  // Where the audio that starts at `from` ends at the latest, and why: the
  // next header of a recording or of another file, a run of empty
  // sectors, or the image's end.
  [[nodiscard]] std::pair<std::int64_t, CarveEnd> Limit(
      std::int64_t from) const {
    std::pair<std::int64_t, CarveEnd> limit{size_, CarveEnd::kImageEnd};
    const auto consider = [&](std::int64_t at, CarveEnd why) {
      if (at < limit.first) limit = {at, why};
    };
    consider(NextMark(marks_.waves, from), CarveEnd::kNextRecording);
    consider(NextMark(marks_.others, from), CarveEnd::kOtherFile);
    consider(NextEmptyRun(from), CarveEnd::kEmptySectors);
    return limit;
  }

  // The first sector from `from` (audio at the byte phase `from` gives)
  // The first sector from `from` (audio at the byte phase `from` gives)
  // where other data begins: text, or kForeignSectors in a row (zero
  // sectors between them aside) that read as other files' data; `to` if
  // none does.
  std::int64_t NoAudioFrom(const SampleFormat& samples, std::int64_t from,
                           std::int64_t to) {
    if (!samples.Decoded()) return to;
    const int align = samples.blockAlign;
    std::vector<std::uint8_t> buffer;
    int foreign = 0;
    std::int64_t firstForeign = 0;
    for (std::int64_t at = from; at < to; at += kReadSize) {
      const std::int64_t count = std::min(kReadSize, to - at);
      buffer.resize(static_cast<std::size_t>(count));
      image_.ReadAt(at, buffer.data(), buffer.size());
      // Sectors of the image, measured at the recording's own phase.
      const std::int64_t firstSector = (at + kSector - 1) / kSector * kSector;
      for (std::int64_t s = firstSector; s + kSector <= at + count;
           s += kSector) {
        const std::uint8_t* p = buffer.data() + (s - at);
        if (AllZero(p, kSector)) continue;
        if (SectorIsText(p, kSector)) return s;
        const std::int64_t skip = ((from - s) % align + align) % align;
        const Reading reading = ReadAs(TextureOf(
            samples, p + skip, static_cast<std::size_t>(kSector - skip)));
        if (reading != Reading::kForeign) {
          foreign = 0;
          continue;
        }
        if (foreign++ == 0) firstForeign = s;
        if (foreign == kForeignSectors) return firstForeign;
      }
    }
    return to;
  }

  // `end` moved back past zero bytes to the end of the last frame (counted
  // from `from`) that holds one that is not zero: the slack of a file's
  // last cluster is zero on a card, and cannot be told from silence.
  std::int64_t TrimZeros(std::int64_t from, std::int64_t end, int align) {
    std::vector<std::uint8_t> buffer;
    std::int64_t last = end;
    while (last > from) {
      const std::int64_t count = std::min<std::int64_t>(kBlock, last - from);
      buffer.resize(static_cast<std::size_t>(count));
      image_.ReadAt(last - count, buffer.data(), buffer.size());
      const auto nonZero = std::find_if(buffer.rbegin(), buffer.rend(),
                                        [](std::uint8_t b) { return b != 0; });
      if (nonZero != buffer.rend()) {
        last -= nonZero - buffer.rbegin();
        break;
      }
      last -= count;
      if (end - last >= kEmptyRun) break;
    }
    const std::int64_t frames = (last - from + align - 1) / align;
    return std::min(end, from + frames * align);
  }

  // The size a RIFF or RF64 header at `header` declares, header included;
  // 0 where it declares none (0, 0xFFFFFFFF, a ds64 RIFF size of 0).
  std::int64_t DeclaredSize(std::int64_t header) {
    std::array<std::uint8_t, 28> bytes{};
    const std::int64_t count =
        std::min<std::int64_t>(bytes.size(), size_ - header);
    image_.ReadAt(header, bytes.data(), static_cast<std::size_t>(count));
    std::uint64_t riff = LoadU32(bytes.data() + 4);
    if (IsRf64Id(FourCC(bytes.data()))) {
      if (count < 28 || FourCC(bytes.data() + 12) != FourCC("ds64")) return 0;
      riff = LoadU64(bytes.data() + 20);
    } else if (riff == kSizeInDs64) {
      return 0;
    }
    if (riff == 0 || riff > static_cast<std::uint64_t>(size_)) return 0;
    return static_cast<std::int64_t>(riff) + 8;
  }

  std::optional<Carving> FromHeader(std::int64_t header) {
    const auto [limit, limitWhy] = Limit(header);
    // The chunk list is walked over the size the header declares, so that
    // nothing past it is read; a header without one is walked up to the
    // limit, which bounds the search for its end.
    const std::int64_t declared = DeclaredSize(header);
    ByteWindow bounded(
        image_, header,
        declared > 0 ? std::min(declared, size_ - header) : limit - header);
    ChunkLayout layout = ReadChunkLayout(bounded);
    if (layout.data && IsPlaceholderDataSize(layout.data->sizeField) &&
        declared > 0) {
      // A streaming writer's placeholder: no size at all.
      ByteWindow unbounded(image_, header, limit - header);
      layout = ReadChunkLayout(unbounded);
    }
    if (!layout.format || !layout.data) return std::nullopt;
    Carving carving;
    carving.offset = header;
    carving.format = FormatText(layout);
    const bool finalised = !layout.riffSizeUnset && !layout.data->sizeUnset;
    if (finalised) {
      carving.kind = CarveKind::kFinalised;
      // The RIFF size, or the data chunk's end where a RIFF size too small
      // would cut its audio.
      const LayoutChunk& data = *layout.data;
      const std::uint64_t dataEnd =
          data.size > UINT64_MAX - 16
              ? UINT64_MAX
              : static_cast<std::uint64_t>(data.BodyOffset()) + data.size +
                    (data.size & 1);
      const std::uint64_t end = std::max(layout.RiffEnd(), dataEnd);
      const auto declared = static_cast<std::int64_t>(
          std::min<std::uint64_t>(end, size_ - header));
      carving.length = declared;
      carving.end = static_cast<std::uint64_t>(declared) < end
                        ? CarveEnd::kImageEnd
                        : CarveEnd::kDeclared;
      const std::int64_t inside = NextMark(marks_.waves, header);
      if (inside < header + declared) {
        carving.note = "another recording's header at byte " +
                       std::to_string(inside) +
                       " lies inside its declared size: the file may be "
                       "fragmented, or partly overwritten";
      }
    } else {
      carving.kind = CarveKind::kUnfinalised;
      const std::int64_t audio = header + layout.data->BodyOffset();
      const SampleFormat samples = SampleFormatOf(layout);
      std::int64_t end = limit;
      carving.end = limitWhy;
      if (const std::int64_t noise = NoAudioFrom(samples, audio, limit);
          noise < end) {
        end = noise;
        carving.end = CarveEnd::kNotAudio;
      }
      const int align = std::max<int>(1, layout.format->image.align());
      end = std::max(audio, TrimZeros(audio, end, align));
      carving.length = end - header;
    }
    ByteWindow window(image_, header, carving.length);
    if (!Plan(window, header, carving.plan)) return std::nullopt;
    return carving;
  }

  // The copy of a recording with a header in `window`: as it is where it
  // passes, else repaired. False where it cannot be salvaged.
  static bool Plan(ByteWindow& window, std::int64_t offset, SalvagePlan& plan) {
    const DeepInspection inspection = InspectDeep(window);
    plan = PlanSalvage(inspection);
    if (plan.outcome == SalvageOutcome::kRefused) return false;
    if (plan.outcome == SalvageOutcome::kFine) {
      plan = PlanCopyAsIs(*inspection.layout);
    }
    for (CopyPiece& piece : plan.pieces) {
      if (piece.length > 0) piece.from += offset;
    }
    return true;
  }

  static std::string FormatText(const ChunkLayout& layout) {
    RawFormat format;
    const TWavFormatExtensibleInfo& image = layout.format->image;
    format.body.assign(image.raw.begin(),
                       image.raw.begin() + layout.format->imageBytes);
    return format.Describe();
  }

  // Audio with no header: the runs of blocks that read as audio, outside
  // the recordings carved by their headers and inside a volume's clusters
  // where the image has volumes.
  std::vector<Carving> Headerless(const std::vector<Carving>& carved) {
    std::vector<Carving> found;
    if (!samples_.Decoded()) return found;
    // What the carvings hold, as ranges in order that do not overlap.
    std::vector<std::pair<std::int64_t, std::int64_t>> covered;
    for (const Carving& carving : carved) {
      const std::int64_t end = carving.offset + carving.length;
      if (!covered.empty() && carving.offset <= covered.back().second) {
        covered.back().second = std::max(covered.back().second, end);
      } else {
        covered.emplace_back(carving.offset, end);
      }
    }
    std::vector<std::pair<std::int64_t, std::int64_t>> segments;
    std::int64_t lastEnd = 0;
    for (auto [from, to] : marks_.audioRuns) {
      // Runs were found in blocks: their ends are taken to the sector.
      from = Widen(from, lastEnd, -kSector);
      to = Widen(to, std::min(size_, to + kBlock), kSector);
      lastEnd = to;
      // Clipped to the clusters, and cut around what the carvings hold.
      const CarveVolume* volume = VolumeOf(from, to);
      if (!volumes_.empty()) {
        if (volume == nullptr) continue;
        from = std::max(from, volume->dataStart);
        to = std::min(to, volume->dataEnd);
      }
      for (auto range = std::upper_bound(
               covered.begin(), covered.end(), from,
               [](std::int64_t at, const auto&r) { return at < r.second; });
           range != covered.end() && range->first < to; ++range) {
        if (range->first > from) segments.emplace_back(from, range->first);
        from = range->second;
      }
      if (from < to) segments.emplace_back(from, to);
    }
    for (const auto& [from, to] : segments) {
      if (Stopped()) break;
      try {
        if (std::optional<Carving> carving = FromSegment(from, to)) {
          found.push_back(std::move(*carving));
        }
      } catch (const std::exception& e) {
        result_.failures.emplace_back(from, e.what());
      }
    }
    return found;
  }

  // Audio with no header in [from, to), where it reads as such.
  std::optional<Carving> FromSegment(std::int64_t from, std::int64_t to) {
    const RawFormat& format = *options_.format;
    const int align = samples_.blockAlign;
    // Where the segment began: zero sectors before its audio are taken
    // in only back to there.
    const std::int64_t floor = from;
    const CarveVolume* volume = VolumeOf(from, to);
    from = FirstNonZeroSector(from, to);
    if (to - from <
        std::max(
            kShortestHeaderless,
            static_cast<std::int64_t>(format.Layout().image.byterate()) / 2)) {
      return std::nullopt;
    }
    from = TakeStart(volume, floor, from);
    const auto [limit, limitWhy] = Limit(to - 1);
    // What follows the audio's last sound: zeros up to the limit end it
    // as the limit does; anything else is other data.
    CarveEnd why = limitWhy;
    if (limit > to && (limit - to > kEmptyRun || !Zero(to, limit))) {
      why = CarveEnd::kNotAudio;
    }
    const std::int64_t end = TrimZeros(from, to, align);
    ByteWindow window(image_, from, end - from);
    const AudioPlacement placement = PlaceAudio(window, format);
    if (!placement.found) return std::nullopt;
    Carving carving;
    carving.offset = from + placement.start;
    carving.length = placement.end - placement.start;
    carving.kind = CarveKind::kHeaderless;
    carving.end = why;
    carving.format = format.Describe();
    carving.plan = PlanHeaderless(format, placement, window.Size());
    for (CopyPiece& piece : carving.plan.pieces) {
      if (piece.length > 0) piece.from += from;
    }
    // Its offsets in the image.
    carving.placement = placement;
    carving.placement->start += from;
    carving.placement->end += from;
    return carving;
  }

  // Where a take whose first sound is at `from` starts: at the start of
  // that sound's cluster where the bytes before it there are zero (sectors
  // zeroed with its header), so that its audio keeps its place in time.
  // Zero sectors further back cannot be told from empty space.
  std::int64_t TakeStart(const CarveVolume* volume, std::int64_t floor,
                         std::int64_t from) {
    if (volume == nullptr) return from;
    const std::int64_t cluster =
        volume->dataStart +
        (from - volume->dataStart) / volume->cluster * volume->cluster;
    return cluster >= floor && cluster < from && Zero(cluster, from) ? cluster
                                                                     : from;
  }

  // Whether a sector can belong to audio in the given format: it reads as
  // audio or a quiet passage (zero sectors and other data do not).
  bool SectorIsAudio(std::int64_t at) {
    std::array<std::uint8_t, kSector> sector{};
    const std::int64_t count = std::min(kSector, size_ - at);
    image_.ReadAt(at, sector.data(), static_cast<std::size_t>(count));
    const std::uint8_t* p = sector.data();
    if (AllZero(p, static_cast<std::size_t>(count))) return false;
    const Reading reading =
        ReadAs(BestTexture(samples_, p, static_cast<std::size_t>(count)));
    return reading != Reading::kForeign &&
           (count < static_cast<std::int64_t>(kFileMagicBytes) ||
            (!IsWaveHeader(p) && !FileMagicAt(p))) &&
           !SectorIsText(p, static_cast<std::size_t>(count));
  }

  // `edge` moved a sector at a time by `step` (back or forth) towards
  // `limit` while the sector it passes reads as audio.
  std::int64_t Widen(std::int64_t edge, std::int64_t limit, std::int64_t step) {
    if (step < 0) {
      while (edge + step >= limit && SectorIsAudio(edge + step)) edge += step;
    } else {
      while (edge + step <= limit && SectorIsAudio(edge)) edge += step;
    }
    return edge;
  }

  [[nodiscard]] const CarveVolume* VolumeOf(std::int64_t from,
                                            std::int64_t to) const {
    for (const CarveVolume& volume : volumes_) {
      if (from < volume.dataEnd && to > volume.dataStart) return &volume;
    }
    return nullptr;
  }

  // The first sector at or after `from` (on the image's sector grid) that
  // holds a byte that is not zero, or `to`.
  std::int64_t FirstNonZeroSector(std::int64_t from, std::int64_t to) {
    std::array<std::uint8_t, kSector> sector{};
    for (std::int64_t at = from / kSector * kSector; at < to; at += kSector) {
      const std::int64_t begin = std::max(at, from);
      const std::int64_t count = std::min(at + kSector, to) - begin;
      image_.ReadAt(begin, sector.data(), static_cast<std::size_t>(count));
      if (!AllZero(sector.data(), static_cast<std::size_t>(count))) {
        return begin;
      }
    }
    return to;
  }

  bool Zero(std::int64_t from, std::int64_t to) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(to - from));
    image_.ReadAt(from, bytes.data(), bytes.size());
    return AllZero(bytes.data(), bytes.size());
  }

  ByteSource& image_;
  const CarveOptions& options_;
  std::int64_t size_;
  SampleFormat samples_;
  std::vector<CarveVolume> volumes_;
  Marks marks_;
  CarveResult result_;
  std::int64_t unreadable_ = 0;  // the reading thread's count
};

}  // namespace

const char* CarveKindName(CarveKind kind) {
  switch (kind) {
    case CarveKind::kFinalised:
      return "finalised";
    case CarveKind::kUnfinalised:
      return "unfinalised";
    case CarveKind::kHeaderless:
      return "headerless";
  }
  return "";
}

const char* CarveEndName(CarveEnd end) {
  switch (end) {
    case CarveEnd::kDeclared:
      return "declared-size";
    case CarveEnd::kNextRecording:
      return "next-recording";
    case CarveEnd::kOtherFile:
      return "other-file";
    case CarveEnd::kNotAudio:
      return "not-audio";
    case CarveEnd::kEmptySectors:
      return "empty-sectors";
    case CarveEnd::kImageEnd:
      return "image-end";
  }
  return "";
}

std::vector<CarveVolume> FindVolumes(ByteSource& image) {
  std::vector<CarveVolume> volumes;
  std::array<std::uint8_t, kSector> sector{};
  if (image.Size() < kSector) return volumes;
  // A volume counts where its clusters start inside the image: a damaged
  // boot sector must not keep the rest of the image from being looked at.
  const auto keep = [&](std::optional<CarveVolume> volume) {
    if (!volume) return false;
    volume->dataEnd = std::min(volume->dataEnd, image.Size());
    if (volume->dataStart < kSector || volume->dataStart >= volume->dataEnd) {
      return false;
    }
    volumes.push_back(*volume);
    return true;
  };
  image.ReadAt(0, sector.data(), sector.size());
  if (keep(FatVolume(sector.data(), 0))) return volumes;
  if (sector[510] != 0x55 || sector[511] != 0xAA) return volumes;
  const std::array<std::uint8_t, kSector> mbr = sector;
  for (int entry = 0; entry < 4; ++entry) {
    const std::uint8_t* p = mbr.data() + 446 + std::ptrdiff_t{16} * entry;
    const std::int64_t at = static_cast<std::int64_t>(LoadU32(p + 8)) * kSector;
    if (p[4] == 0 || at <= 0 || at + kSector > image.Size()) continue;
    image.ReadAt(at, sector.data(), sector.size());
    keep(FatVolume(sector.data(), at));
  }
  return volumes;
}

CarveResult CarveImage(ByteSource& image, const CarveOptions& options) {
  return Carver(image, options).Run();
}

}  // namespace brevolt
