/*
 * Decodes the sample formats the audio checks know and measures how loud and how smooth a stretch
 * of frames is. SampleFormatOf takes kind, sample width and frame size from a layout's format
 * chunk. TextureOf dispatches on the kind to Measure, which decodes at most 4096 samples into one
 * array: integers at 24-bit scale, floats held to ±1. Sums then totals absolute samples and the
 * steps between frames into a level and a roughness.
 */
#include "core/audio_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/format_traits.h"

namespace brevolt {
namespace {

// Layouts with more channels than this are not decoded.
constexpr int kMaxChannels = 64;

// A PCM sample at 24-bit scale (full scale 2^23); of 32 bits, the top 24.
template <SampleKind Kind>
std::int32_t Scaled24(const std::uint8_t* p) {
  if constexpr (Kind == SampleKind::kUnsigned8) {
    // Centred on 128 and moved up 16 bits: byte 0 gives -128 × 65536 = -2^23, full scale.
    return (p[0] - 128) * 65536;
  } else if constexpr (Kind == SampleKind::kSigned16) {
    // Sign comes from the int16 cast before the move up 8 bits: 0x8000 gives -32768 × 256 = -2^23.
    return static_cast<std::int16_t>(p[0] | (p[1] << 8)) * 256;
  } else {
    // For 32-bit the low byte is skipped, so both 24- and 32-bit keep their top three bytes.
    const std::uint8_t* top = Kind == SampleKind::kSigned32 ? p + 1 : p;
    // The three bytes fill the top of a 32-bit word, and the shift down by 8 carries the top
    // byte's sign: bytes 00 00 80 give 0x80000000 >> 8 = -2^23.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(top[0]) << 8 |
                                     static_cast<std::uint32_t>(top[1]) << 16 |
                                     static_cast<std::uint32_t>(top[2])
                                         << 24) >>
           8;
  }
}

float FloatSample(const std::uint8_t* p) {
  const std::uint32_t bits = static_cast<std::uint32_t>(p[0]) |
                             static_cast<std::uint32_t>(p[1]) << 8 |
                             static_cast<std::uint32_t>(p[2]) << 16 |
                             static_cast<std::uint32_t>(p[3]) << 24;
  float value = 0;
  std::memcpy(&value, &bits, 4);
  // Bytes read at the wrong place make any float: keep them in range.
  if (!(std::fabs(value) <= 1.0F)) return value < 0 ? -1.0F : 1.0F;
  return value;
}

// The samples of whole frames in a row, as integers (PCM) or floats, so
// that the sums below run over one plain array: each sample against the
// one a frame before it.
template <typename Value, typename Sum>
Texture Sums(const Value* samples, std::size_t count, int channels,
             double fullScale) {
  Sum sum = 0;
  Sum moved = 0;
  const auto lag = static_cast<std::size_t>(channels);
  // The first frame has no frame before it, so it only adds to the level.
  for (std::size_t at = 0; at < lag; ++at) {
    sum += samples[at] < 0 ? -samples[at] : samples[at];
  }
  for (std::size_t at = lag; at < count; ++at) {
    const Value value = samples[at];
    // The lag of `channels` pairs each sample with the same channel one frame earlier: in stereo,
    // sample 5 with sample 3.
    const Value step = value - samples[at - lag];
    sum += value < 0 ? -value : value;
    moved += step < 0 ? -step : step;
  }
  Texture texture;
  texture.level =
      static_cast<double>(sum) / fullScale / static_cast<double>(count);
  // All-zero samples give roughness 0, not a division by zero.
  texture.roughness =
      sum > 0 ? static_cast<double>(moved) / static_cast<double>(sum) : 0;
  return texture;
}

// The most samples measured at once: a 4 KiB block, the longest span the
// rules measure, holds no more.
constexpr std::size_t kMaxSamples = 4096;

template <SampleKind Kind>
Texture Measure(const SampleFormat& format, const std::uint8_t* bytes,
                std::size_t count) {
  const auto frames = count / static_cast<std::size_t>(format.blockAlign);
  // With fewer than two frames there is no step to measure, so the texture is all zero.
  if (frames < 2) return {};
  // Only the first 4096 samples are read, however many bytes were passed.
  const std::size_t samples =
      std::min(frames * static_cast<std::size_t>(format.channels), kMaxSamples);
  if constexpr (Kind == SampleKind::kFloat32) {
    std::array<float, kMaxSamples> values;
    for (std::size_t at = 0; at < samples; ++at) {
      values[at] = FloatSample(bytes + at * 4);
    }
    return Sums<float, double>(values.data(), samples, format.channels, 1.0);
  } else {
    // Integers scaled to 24 bits, summed exactly in 64 bits.
    std::array<std::int32_t, kMaxSamples> values;
    const auto width = static_cast<std::size_t>(format.bytes);
    for (std::size_t at = 0; at < samples; ++at) {
      values[at] = Scaled24<Kind>(bytes + at * width);
    }
    return Sums<std::int32_t, std::int64_t>(values.data(), samples,
                                            format.channels, 8388608.0);
  }
}

}  // namespace

SampleFormat SampleFormatOf(const ChunkLayout& layout) {
  if (!layout.format) return {};
  const TWavFormatExtensibleInfo& image = layout.format->image;
  SampleFormat format;
  format.channels = image.channels();
  format.bytes = (image.bits() + 7) / 8;
  format.blockAlign = image.align();
  const std::uint16_t tag = EffectiveTag(*layout.format);
  if (tag == kTagPcm) {
    switch (format.bytes) {
      case 1:
        format.kind = SampleKind::kUnsigned8;
        break;
      case 2:
        format.kind = SampleKind::kSigned16;
        break;
      case 3:
        format.kind = SampleKind::kSigned24;
        break;
      case 4:
        format.kind = SampleKind::kSigned32;
        break;
      default:
        break;
    }
  } else if (tag == kTagFloat && format.bytes == 4) {
    format.kind = SampleKind::kFloat32;
  }
  // A frame must be whole samples with no padding: 24-bit stereo in 8-byte frames has bytes 3 × 2
  // = 6 ≠ 8 and is rejected.
  if (format.channels < 1 || format.channels > kMaxChannels ||
      format.blockAlign != format.bytes * format.channels) {
    // The empty format has kind kNone, so it is not decoded.
    return {};
  }
  return format;
}

Texture TextureOf(const SampleFormat& format, const std::uint8_t* bytes,
                  std::size_t count) {
  switch (format.kind) {
    case SampleKind::kUnsigned8:
      return Measure<SampleKind::kUnsigned8>(format, bytes, count);
    case SampleKind::kSigned16:
      return Measure<SampleKind::kSigned16>(format, bytes, count);
    case SampleKind::kSigned24:
      return Measure<SampleKind::kSigned24>(format, bytes, count);
    case SampleKind::kSigned32:
      return Measure<SampleKind::kSigned32>(format, bytes, count);
    case SampleKind::kFloat32:
      return Measure<SampleKind::kFloat32>(format, bytes, count);
    // An undecoded format falls through to an all-zero texture.
    case SampleKind::kNone:
      break;
  }
  return {};
}

}  // namespace brevolt
