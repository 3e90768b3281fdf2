/*
 * Reads a format chunk's image to find its tag, whether its blocks are whole frames, and how bytes
 * turn into frames and seconds. EffectiveTag takes an extensible format's sub-format only when the
 * whole standard GUID is held, while NamedTag checks just two GUID groups. ClockOf builds an
 * AudioClock from the effective tag, and FormatDescription names the format by that same tag.
 */
#include "core/format_traits.h"

#include <array>
#include <cmath>

#include "core/printf_text.h"

namespace brevolt {
namespace {

// Rounds to the nearest thousandth: 1.23456 s becomes 1235 thousandths, so 1.235 s, up to binary
// floating-point residue.
double RoundToMillisecond(double seconds) {
  return std::round(seconds / 0.001) * 0.001;
}

}  // namespace

std::uint16_t NamedTag(const TWavFormatExtensibleInfo& image) {
  if (image.tag() != kTagExtensible) return image.tag();
  const TGuid guid = image.GUID();
  if (guid.D2 == 0 && guid.D3 == 0x0010) {
    // Keeps the low 16 bits of D1 without checking D4 or how many bytes the file held.
    return static_cast<std::uint16_t>(guid.D1 & 0xFFFF);
  }
  return image.tag();
}

std::uint16_t EffectiveTag(const LayoutFormat& format) {
  const TWavFormatExtensibleInfo& image = format.image;
  if (image.tag() != kTagExtensible) return image.tag();
  if (format.imageBytes < 40) return image.tag();  // no whole GUID
  const TGuid guid = image.GUID();
  constexpr std::array<std::uint8_t, 8> kBase = {0x80, 0x00, 0x00, 0xAA,
                                                 0x00, 0x38, 0x9B, 0x71};
  // A D1 above 0xFFFF cannot be a 16-bit tag, so such a GUID keeps the stored tag, and the cast
  // below loses nothing.
  if (guid.D2 != 0 || guid.D3 != 0x0010 || guid.D4 != kBase ||
      guid.D1 > 0xFFFF) {
    return image.tag();
  }
  return static_cast<std::uint16_t>(guid.D1);
}

bool IsFramedTag(std::uint16_t tag) {
  return tag == kTagPcm || tag == kTagFloat || tag == kTagAlaw ||
         tag == kTagMulaw;
}

bool StatesSamplesPerBlock(std::uint16_t tag) {
  return tag == kTagMsAdpcm || tag == kTagImaAdpcm || tag == kTagGsm610;
}

std::optional<std::int64_t> AudioClock::Frames(std::int64_t bytes) const {
  if (!framed || blockAlign == 0) return std::nullopt;
  // Integer division drops a partial trailing frame: 1001 bytes at blockAlign 4 give 250 frames.
  return bytes / blockAlign;
}

std::optional<double> AudioClock::Seconds(std::int64_t bytes) const {
  if (framed && blockAlign > 0 && sampleRate > 0) {
    const std::int64_t frames = bytes / blockAlign;
    return RoundToMillisecond(static_cast<double>(frames) / sampleRate);
  }
  // Reached for unframed formats or a zero align or rate: 48000 bytes at 16000 bytes per second
  // give 3.0 s.
  if (byteRate > 0) {
    return RoundToMillisecond(static_cast<double>(bytes) / byteRate);
  }
  return std::nullopt;
}

AudioClock ClockOf(const LayoutFormat& format) {
  const TWavFormatExtensibleInfo& image = format.image;
  const std::uint16_t tag = EffectiveTag(format);
  AudioClock clock;
  clock.framed = IsFramedTag(tag);
  clock.blockAlign = image.align();
  // The samples-per-block field follows the 2-byte extension size.
  if (StatesSamplesPerBlock(tag) && format.imageBytes >= 20) {
    clock.samplesPerBlock = image.samples().samplesperblock();
  }
  clock.sampleRate = image.fs();
  clock.byteRate = image.byterate();
  return clock;
}

std::string FormatDescription(const LayoutFormat& format) {
  const TWavFormatExtensibleInfo& image = format.image;
  std::string kind;
  switch (EffectiveTag(format)) {
    case kTagPcm:
      kind = std::to_string(image.bits()) + "-bit PCM";
      break;
    case kTagFloat:
      kind = std::to_string(image.bits()) + "-bit float";
      break;
    case kTagAlaw:
      kind = "A-law";
      break;
    case kTagMulaw:
      kind = "mu-law";
      break;
    default:
      // Tags with no name here show in hex, so tag 2 reads "format 0x0002".
      kind = PrintfText("format 0x%04X", EffectiveTag(format));
      break;
  }
  return std::to_string(image.fs()) + " Hz, " + kind + ", " +
         std::to_string(image.channels()) +
         (image.channels() == 1 ? " channel" : " channels");
}

}  // namespace brevolt
