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
// the cards recorders use, more than a recording's digital silence holds.
constexpr std::int64_t kEmptyRun = std::int64_t{64} * 1024;
// The shortest audio without a header that is carved: less is more likely
// a directory or a table that happens to read smooth.
constexpr std::int64_t kShortestHeaderless = std::int64_t{64} * 1024;
// Roughness above which a block reads as no audio (noise, compressed data
// and audio read at the wrong byte have about 1.3), and the level below
// which a block is too quiet to tell (about -66 dBFS: tables of small
// numbers read smooth).
constexpr double kRough = 0.8;
constexpr double kQuietest = 0.0005;
// Offsets listed by the first pass are kept up to this many of each kind,
// so that an image full of other files cannot grow memory without bound.
constexpr std::size_t kMaxMarks = std::size_t{1} << 20;

std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::optional<CarveVolume> FatVolume(const std::uint8_t* boot,
                                     std::int64_t at) {
  if (boot[510] != 0x55 || boot[511] != 0xAA) return std::nullopt;
  if (std::equal(boot + 3, boot + 11, "EXFAT   ")) {
    const int sectorShift = boot[108];
    const int clusterShift = boot[109];
    if (sectorShift < 9 || sectorShift > 12 || clusterShift > 25) {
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
  const std::int64_t bytesPerSector = U16(boot + 11);
  const std::int64_t sectorsPerCluster = boot[13];
  const std::int64_t reserved = U16(boot + 14);
  const std::int64_t fats = boot[16];
  const std::int64_t rootEntries = U16(boot + 17);
  const bool sectorSizeOk = bytesPerSector == 512 || bytesPerSector == 1024 ||
                            bytesPerSector == 2048 || bytesPerSector == 4096;
  const bool clusterOk = sectorsPerCluster > 0 &&
                         (sectorsPerCluster & (sectorsPerCluster - 1)) == 0;
  if (!sectorSizeOk || !clusterOk || reserved == 0 || fats == 0 || fats > 2) {
    return std::nullopt;
  }
  const std::int64_t fatSize =
      U16(boot + 22) != 0 ? U16(boot + 22) : LoadU32(boot + 36);
  const std::int64_t total =
      U16(boot + 19) != 0 ? U16(boot + 19) : LoadU32(boot + 32);
  const std::int64_t rootSectors =
      (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
  const std::int64_t dataSector = reserved + fats * fatSize + rootSectors;
  if (fatSize == 0 || total <= dataSector) return std::nullopt;
  const std::int64_t clusters = (total - dataSector) / sectorsPerCluster;
  CarveVolume volume;
  // Only FAT32 keeps its FAT size in the 32-bit field.
  volume.kind = U16(boot + 22) == 0 ? "FAT32"
                : clusters < 4085   ? "FAT12"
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
  if (best.roughness < kRough / 2) return best;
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

  std::vector<Carving> Run() {
    volumes_ = FindVolumes(image_);
    if (!FirstPass()) return {};
    std::vector<Carving> carvings;
    for (const std::int64_t header : marks_.waves) {
      if (Stopped()) return carvings;
      if (!carvings.empty() &&
          header < carvings.back().offset + carvings.back().length) {
        continue;
      }
      if (std::optional<Carving> carving = FromHeader(header)) {
        carvings.push_back(std::move(*carving));
      }
    }
    if (samples_.Decoded() || options_.format) {
      std::vector<Carving> headerless = Headerless(carvings);
      carvings.insert(carvings.end(),
                      std::make_move_iterator(headerless.begin()),
                      std::make_move_iterator(headerless.end()));
      std::sort(carvings.begin(), carvings.end(),
                [](const Carving& a, const Carving& b) {
                  return a.offset < b.offset;
                });
    }
    return carvings;
  }

 private:
  [[nodiscard]] bool Stopped() const {
    return options_.stopped && options_.stopped();
  }

  bool FirstPass() {
    image_.AdviseSequential(0);
    // The next block is read while this one is looked at: a card reads no
    // faster than its device, and the looking should cost no time of it.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kReadSize));
    std::vector<std::uint8_t> next(static_cast<std::size_t>(kReadSize));
    const auto read = [this](std::int64_t at, std::vector<std::uint8_t>& into) {
      if (at < size_) {
        // The block after is asked for ahead, so that the device always
        // has a read queued.
        image_.Prefetch(at + kReadSize, kReadSize);
        image_.ReadAt(
            at, into.data(),
            static_cast<std::size_t>(std::min(kReadSize, size_ - at)));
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
          const Texture texture =
              BestTexture(samples_, p, static_cast<std::size_t>(bytes));
          const bool audio = texture.roughness < kRough &&
                             texture.level >= kQuietest && !IsWaveHeader(p) &&
                             !FileMagicAt(p) && !HoldsText(p, bytes);
          if (audio) {
            if (audioFrom < 0) audioFrom = offset;
            audioTo = offset + bytes;
          } else {
            closeAudio();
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

  // The first offset in `marks` after `from`, or the image's end.
  [[nodiscard]] std::int64_t NextMark(const std::vector<std::int64_t>& marks,
                                      std::int64_t from) const {
    const auto next = std::upper_bound(marks.begin(), marks.end(), from);
    return next == marks.end() ? size_ : *next;
  }

  [[nodiscard]] std::int64_t NextEmptyRun(std::int64_t from) const {
    for (const auto& [start, end] : marks_.emptyRuns) {
      if (start >= from) return start;
      if (end > from) return from;
    }
    return size_;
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
  // that starts two sectors in a row that read as no audio, where the
  // audio itself reads smooth; `to` if none does.
  std::int64_t NoAudioFrom(const SampleFormat& samples, std::int64_t from,
                           std::int64_t to) {
    if (!samples.Decoded() || to - from < 4 * kSector) return to;
    const int align = samples.blockAlign;
    std::vector<std::uint8_t> buffer;
    std::vector<double> first;
    double limit = -1;
    bool lastRough = false;
    std::int64_t lastRoughAt = 0;
    for (std::int64_t at = from; at < to; at += kReadSize) {
      const std::int64_t count = std::min(kReadSize, to - at);
      buffer.resize(static_cast<std::size_t>(count));
      image_.ReadAt(at, buffer.data(), buffer.size());
      // Sectors of the image, measured at the recording's own phase.
      const std::int64_t firstSector = (at + kSector - 1) / kSector * kSector;
      for (std::int64_t s = firstSector; s + kSector <= at + count;
           s += kSector) {
        const std::uint8_t* p = buffer.data() + (s - at);
        if (AllZero(p, kSector)) {
          lastRough = false;
          continue;
        }
        const std::int64_t skip = ((from - s) % align + align) % align;
        const Texture texture = TextureOf(
            samples, p + skip, static_cast<std::size_t>(kSector - skip));
        if (limit < 0) {
          if (texture.level > 0) first.push_back(texture.roughness);
          if (first.size() < 32) continue;
          std::nth_element(first.begin(), first.begin() + 16, first.end());
          const double median = first[16];
          // Audio as rough as noise cannot be told from other data.
          if (median >= kRough) return to;
          limit = std::max(kRough, 3 * median);
          continue;
        }
        const bool rough =
            texture.roughness > limit || SectorIsText(p, kSector);
        if (rough && lastRough) return lastRoughAt;
        lastRough = rough;
        lastRoughAt = s;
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

  std::optional<Carving> FromHeader(std::int64_t header) {
    const auto [limit, limitWhy] = Limit(header);
    // A finalised header's sizes are read from the header alone; the
    // limit keeps an unfinalised one's search for its end bounded.
    ByteWindow bounded(image_, header, limit - header);
    const ChunkLayout layout = ReadChunkLayout(bounded);
    if (!layout.format || !layout.data) return std::nullopt;
    Carving carving;
    carving.offset = header;
    RawFormat format;
    carving.format = FormatText(layout);
    const bool finalised = !layout.riffSizeUnset && !layout.data->sizeUnset;
    if (finalised) {
      carving.kind = CarveKind::kFinalised;
      const auto declared = static_cast<std::int64_t>(
          std::min<std::uint64_t>(layout.RiffEnd(), size_ - header));
      carving.length = declared;
      carving.end = declared < static_cast<std::int64_t>(layout.RiffEnd())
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
      carving.note = "its sizes were never written: the audio ends at byte " +
                     std::to_string(end);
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
      plan.pieces = {CopyPiece{{}, 0, window.Size()}};
      plan.copySize = window.Size();
      const ChunkLayout& layout = *inspection.layout;
      plan.audioBytes = layout.data ? layout.data->present : 0;
      if (layout.format && layout.format->imageBytes >= 14) {
        const AudioClock clock = ClockOf(*layout.format);
        plan.frames = clock.Frames(plan.audioBytes);
        plan.seconds = clock.Seconds(plan.audioBytes);
      }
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
    const RawFormat& format = *options_.format;
    const int align = samples_.blockAlign;
    std::vector<std::pair<std::int64_t, std::int64_t>> segments;
    std::int64_t lastEnd = 0;
    for (auto [from, to] : marks_.audioRuns) {
      // Runs were found in blocks: their ends are taken to the sector.
      from = Widen(from, std::max(lastEnd, from - kBlock), -kSector);
      to = Widen(to, std::min(size_, to + kBlock), kSector);
      lastEnd = to;
      // Clipped to the clusters, and cut around what the carvings hold.
      const CarveVolume* volume = VolumeOf(from, to);
      if (!volumes_.empty()) {
        if (volume == nullptr) continue;
        from = std::max(from, volume->dataStart);
        to = std::min(to, volume->dataEnd);
      }
      for (const Carving& carving : carved) {
        const std::int64_t carvedEnd = carving.offset + carving.length;
        if (carvedEnd <= from || carving.offset >= to) continue;
        if (carving.offset > from) segments.emplace_back(from, carving.offset);
        from = carvedEnd;
      }
      if (from < to) segments.emplace_back(from, to);
    }
    for (auto [from, to] : segments) {
      if (Stopped()) break;
      // Where the segment began: zero sectors before its audio are taken
      // in only back to there.
      const std::int64_t floor = from;
      const CarveVolume* volume = VolumeOf(from, to);
      from = FirstNonZeroSector(from, to);
      if (to - from <
          std::max(kShortestHeaderless,
                   static_cast<std::int64_t>(format.Layout().image.byterate()) /
                       2)) {
        continue;
      }
      // A take starts at a cluster: one whose first sectors were zeroed
      // starts at the cluster's start, so that its audio keeps its place
      // after the silence of what was lost.
      if (volume != nullptr) {
        const std::int64_t cluster =
            volume->dataStart +
            (from - volume->dataStart) / volume->cluster * volume->cluster;
        if (cluster >= floor && cluster < from && Zero(cluster, from)) {
          from = cluster;
        }
      }
      const auto [limit, limitWhy] = Limit(to - 1);
      CarveEnd why = limitWhy;
      if (limit > to) why = CarveEnd::kNotAudio;
      const std::int64_t end = TrimZeros(from, to, align);
      ByteWindow window(image_, from, end - from);
      const AudioPlacement placement = PlaceAudio(window, format);
      if (!placement.found) continue;
      Carving carving;
      carving.offset = from + placement.start;
      carving.length = placement.end - placement.start;
      carving.kind = CarveKind::kHeaderless;
      carving.end = why;
      carving.format = format.Describe();
      carving.note = placement.evidence;
      carving.plan = PlanHeaderless(format, placement, window.Size());
      for (CopyPiece& piece : carving.plan.pieces) {
        if (piece.length > 0) piece.from += from;
      }
      found.push_back(std::move(carving));
    }
    return found;
  }

  // Whether a sector reads as audio in the given format (zero sectors do
  // not).
  bool SectorIsAudio(std::int64_t at) {
    std::array<std::uint8_t, kSector> sector{};
    const std::int64_t count = std::min(kSector, size_ - at);
    image_.ReadAt(at, sector.data(), static_cast<std::size_t>(count));
    const std::uint8_t* p = sector.data();
    if (AllZero(p, static_cast<std::size_t>(count))) return false;
    const Texture texture =
        BestTexture(samples_, p, static_cast<std::size_t>(count));
    return texture.roughness < kRough && texture.level >= kQuietest &&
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
  image.ReadAt(0, sector.data(), sector.size());
  if (std::optional<CarveVolume> volume = FatVolume(sector.data(), 0)) {
    volumes.push_back(*volume);
    return volumes;
  }
  if (sector[510] != 0x55 || sector[511] != 0xAA) return volumes;
  const std::array<std::uint8_t, kSector> mbr = sector;
  for (int entry = 0; entry < 4; ++entry) {
    const std::uint8_t* p = mbr.data() + 446 + std::ptrdiff_t{16} * entry;
    const std::int64_t at = static_cast<std::int64_t>(LoadU32(p + 8)) * kSector;
    if (p[4] == 0 || at <= 0 || at + kSector > image.Size()) continue;
    image.ReadAt(at, sector.data(), sector.size());
    if (std::optional<CarveVolume> volume = FatVolume(sector.data(), at)) {
      volume->dataEnd = std::min(volume->dataEnd, image.Size());
      volumes.push_back(*volume);
    }
  }
  return volumes;
}

std::vector<Carving> CarveImage(ByteSource& image,
                                const CarveOptions& options) {
  return Carver(image, options).Run();
}

}  // namespace brevolt
