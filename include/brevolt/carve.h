// Recordings carved from a disk image or a card, with no file system's
// help: every RIFF/RF64 WAVE header on a sector boundary starts one. A
// finalised recording ends where its header says; one whose sizes were
// never written ends where its audio does (the next file's header, bytes
// that read as no audio, a run of empty sectors); given a format, audio
// with no header at all is found by how it reads. Each becomes a salvage
// plan whose pieces are ranges of the image. Recordings are assumed to lie
// in one piece: a fragmented file is carved as far as its first fragment
// reaches, or with another file's clusters inside its declared size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "brevolt/byte_source.h"
#include "brevolt/headerless.h"
#include "brevolt/salvage_plan.h"

namespace brevolt {

struct CarveOptions {
  // The format of audio that has no header left; without it only
  // recordings with a header are carved.
  std::optional<RawFormat> format;
  // Asked between blocks of the image; true stops the carving.
  std::function<bool()> stopped;
  // Told how far the reading has come, in bytes.
  std::function<void(std::int64_t)> progress;
};

enum class CarveKind : std::uint8_t {
  kFinalised,    // its header gives its sizes
  kUnfinalised,  // its header is there, its sizes were never written
  kHeaderless,   // audio with no header: the format came from the user
};

// How the end of a recording was found.
enum class CarveEnd : std::uint8_t {
  kDeclared,       // the size in its header
  kNextRecording,  // another WAVE header
  kOtherFile,      // another file format's header
  kNotAudio,       // bytes that read as no audio
  kEmptySectors,   // a run of zeroed sectors
  kImageEnd,       // the end of the image
};

const char* CarveKindName(CarveKind kind);  // "finalised", ...
const char* CarveEndName(CarveEnd end);     // "declared-size", ...

struct Carving {
  std::int64_t offset = 0;  // in the image: its header, or its first audio
  std::int64_t length = 0;  // bytes of the image it spans
  CarveKind kind = CarveKind::kFinalised;
  CarveEnd end = CarveEnd::kDeclared;
  std::string format;  // "48000 Hz, 24-bit PCM, 2 channels"
  std::string note;    // doubts about it, where there are any
  SalvagePlan plan;    // kRepair or kFine: its pieces read the image
  // kHeaderless: where its audio was found in the bytes looked at, and why.
  std::optional<AudioPlacement> placement;
};

// What a carving found, and what it could not read.
struct CarveResult {
  std::vector<Carving> carvings;  // in the order of their offsets
  // Sectors the device could not read: taken as zeros.
  std::int64_t unreadableSectors = 0;
  // Recordings whose header was found but whose bytes could not be read
  // again: where, and the system's reason.
  std::vector<std::pair<std::int64_t, std::string>> failures;
};

// A file system the image holds, as far as carving needs it: where its
// clusters lie and how large they are.
struct CarveVolume {
  std::string kind;  // "FAT12", "FAT16", "FAT32", "exFAT"
  std::int64_t dataStart = 0;
  std::int64_t dataEnd = 0;
  std::int64_t cluster = 0;
};

// The FAT and exFAT volumes at the start of the image or in the partitions
// of its MBR, those whose clusters lie inside the image.
std::vector<CarveVolume> FindVolumes(ByteSource& image);

// Reads the image once from start to end, then the headers again and each
// recording whose end must be looked for once more. A sector that cannot be
// read is taken as zeros and counted; a recording that cannot be read again
// is named in the failures.
CarveResult CarveImage(ByteSource& image, const CarveOptions& options);

}  // namespace brevolt
