// What a format chunk says about the audio: the tag an extensible format
// stands for, whether its blocks are whole frames, and how bytes of data
// turn into frames and seconds. The window's format name, the deep findings
// and the salvage planner all read these off the one set of rules here.
#pragma once

#include <cstdint>
#include <optional>

#include "brevolt/audio_file.h"
#include "brevolt/chunk_layout.h"

namespace brevolt {

inline constexpr std::uint16_t kTagPcm = 1;
inline constexpr std::uint16_t kTagMsAdpcm = 2;
inline constexpr std::uint16_t kTagFloat = 3;
inline constexpr std::uint16_t kTagAlaw = 6;
inline constexpr std::uint16_t kTagMulaw = 7;
inline constexpr std::uint16_t kTagImaAdpcm = 0x11;
inline constexpr std::uint16_t kTagGsm610 = 0x31;
inline constexpr std::uint16_t kTagExtensible = 0xFFFE;

// The tag whose name the window shows: an extensible format's sub-format
// when its GUID reads xxxxxxxx-0000-0010-..., only those two groups looked
// at, as the window always has.
std::uint16_t NamedTag(const TWavFormatExtensibleInfo& image);

// The tag the audio is counted by: an extensible format's sub-format only
// when the file holds the whole GUID and it is one of the standard
// xxxxxxxx-0000-0010-8000-00AA00389B71 family; the tag as stored otherwise.
std::uint16_t EffectiveTag(const LayoutFormat& format);

// PCM, IEEE float, A-law, µ-law: each block is one frame of fixed size.
bool IsFramedTag(std::uint16_t tag);
// MS and IMA ADPCM, GSM 6.10: each block holds the number of samples the
// format states in its extension.
bool StatesSamplesPerBlock(std::uint16_t tag);

// How a format counts its audio.
struct AudioClock {
  bool framed = false;
  std::int64_t blockAlign = 0;
  std::uint32_t samplesPerBlock = 0;  // ADPCM, where the format states it
  std::uint32_t sampleRate = 0;
  std::uint32_t byteRate = 0;

  // Whole frames in `bytes` of a framed format.
  [[nodiscard]] std::optional<std::int64_t> Frames(std::int64_t bytes) const;
  // The duration of `bytes`, to the millisecond: by whole frames where the
  // format is framed, else by the byte rate.
  [[nodiscard]] std::optional<double> Seconds(std::int64_t bytes) const;
};

AudioClock ClockOf(const LayoutFormat& format);

}  // namespace brevolt
