// Audio whose header is gone: a recorder that lost power before it wrote
// the header, a first sector zeroed, raw audio carved from a card. The
// format comes from elsewhere (a recording by the same device, or the
// user); where the audio starts is found by how continuous it reads at
// each candidate offset, and the copy is the audio in whole frames behind
// a header made new.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevolt/byte_source.h"
#include "brevolt/chunk_layout.h"
#include "brevolt/salvage_plan.h"

namespace brevolt {

// A format to put in front of audio that has none: the format chunk's body
// as the copy's header will hold it, and the audio's start in the file it
// came from, where a reference recording tells it.
struct RawFormat {
  std::string body;  // 16, 18 or 40 bytes and more
  std::optional<std::int64_t> referenceStart;

  // The body as the chunk layout reads a format chunk.
  [[nodiscard]] LayoutFormat Layout() const;
  // "48000 Hz, 24-bit PCM, 2 channels".
  [[nodiscard]] std::string Describe() const;
  [[nodiscard]] int BlockAlign() const;
  // Whether its samples are read (integer PCM and 32-bit float are): only
  // then can audio in it be found by how it reads.
  [[nodiscard]] bool SamplesRead() const;
};

// RATE:BITS:CHANNELS[:float|alaw|mulaw], as --audio-format takes it:
// integer PCM unless the fourth field says otherwise; more than two
// channels or more than 16 bits get the extensible format, as writers
// make it. Empty, with `why` set, when the text is not such a format.
std::optional<RawFormat> ParseRawFormat(std::string_view text,
                                        std::string& why);

// The format of a recording that passes: its whole format chunk, and where
// its audio starts. Empty, with `why` set, when it has no usable format or
// audio.
std::optional<RawFormat> ReferenceFormat(ByteSource& reference,
                                         std::string& why);

// Whether two formats describe the same audio (their bodies are equal).
bool SameFormat(const RawFormat& a, const RawFormat& b);

// Where the audio lies in a file, and why there.
struct AudioPlacement {
  bool found = false;
  std::int64_t start = 0;  // of the first whole frame
  std::int64_t end = 0;    // after the last whole frame
  int phase = 0;           // start modulo the frame size
  // Zero bytes at the start of the audio (a zeroed header's, or lost
  // audio's): silence in every format but unsigned 8-bit, whose silence is
  // 0x80 and whose copy gets that instead.
  std::int64_t zeroLead = 0;
  // The median roughness of the audio at the chosen byte phase, and at the
  // best other phase (see Texture in the audio checks); absent for a format
  // that is not decoded or audio that is all silence.
  std::optional<double> roughness;
  std::optional<double> otherRoughness;
  // Every step of the decision, for the report; or why nothing was found.
  std::string evidence;
};

// Finds the audio in [0, source.Size()) of a file whose header is missing,
// zeroed or unusable. The byte phase of the frames is the one at which
// samples taken across the whole file read most continuous; the start is
// the end of whatever header the file still holds (a surviving data chunk
// header, or the last chunk id of a header), else where the reference's
// audio starts when the bytes before it are zero, else the first byte at
// that phase after bytes that read as no audio. The audio runs to the end
// of the file, in whole frames.
AudioPlacement PlaceAudio(ByteSource& source, const RawFormat& format);

// The copy: a new header with the format, then the placed audio. A copy of
// 4 GiB or more is RF64.
SalvagePlan PlanHeaderless(const RawFormat& format,
                           const AudioPlacement& placement,
                           std::int64_t sourceSize);

// A RIFF (or, for `dataBytes` that do not fit, RF64) header for `dataBytes`
// of audio in `format`: everything up to the data chunk's body. An odd
// `dataBytes` gets its pad byte counted in the RIFF size.
std::string WaveHeader(const std::string& formatBody, std::int64_t dataBytes);

}  // namespace brevolt
