#include "core/audio_samples.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "core/format_traits.h"

namespace brevolt {
namespace {

constexpr int kMaxChannels = 64;

template <SampleKind Kind>
float Sample(const std::uint8_t* p) {
  if constexpr (Kind == SampleKind::kUnsigned8) {
    return static_cast<float>(p[0] - 128) / 128.0F;
  } else if constexpr (Kind == SampleKind::kSigned16) {
    const auto value = static_cast<std::int16_t>(p[0] | (p[1] << 8));
    return static_cast<float>(value) / 32768.0F;
  } else if constexpr (Kind == SampleKind::kSigned24) {
    const std::int32_t value =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                  static_cast<std::uint32_t>(p[1]) << 16 |
                                  static_cast<std::uint32_t>(p[2]) << 24) >>
        8;
    return static_cast<float>(value) / 8388608.0F;
  } else if constexpr (Kind == SampleKind::kSigned32) {
    std::int32_t value = 0;
    std::memcpy(&value, p, 4);
    return static_cast<float>(value) / 2147483648.0F;
  } else {
    std::uint32_t bits = static_cast<std::uint32_t>(p[0]) |
                         static_cast<std::uint32_t>(p[1]) << 8 |
                         static_cast<std::uint32_t>(p[2]) << 16 |
                         static_cast<std::uint32_t>(p[3]) << 24;
    float value = 0;
    std::memcpy(&value, &bits, 4);
    // Bytes read at the wrong place make any float: keep them in range.
    if (!(std::fabs(value) <= 1.0F)) return value < 0 ? -1.0F : 1.0F;
    return value;
  }
}

template <SampleKind Kind>
Texture Measure(const SampleFormat& format, const std::uint8_t* bytes,
                std::size_t count) {
  const auto frames = count / static_cast<std::size_t>(format.blockAlign);
  if (frames < 2) return {};
  std::array<float, kMaxChannels> previous{};
  double sum = 0;
  double moved = 0;
  for (int c = 0; c < format.channels; ++c) {
    previous[c] = Sample<Kind>(bytes + std::ptrdiff_t{c} * format.bytes);
    sum += std::fabs(previous[c]);
  }
  const std::uint8_t* frame = bytes + format.blockAlign;
  for (std::size_t f = 1; f < frames; ++f, frame += format.blockAlign) {
    for (int c = 0; c < format.channels; ++c) {
      const float value =
          Sample<Kind>(frame + std::ptrdiff_t{c} * format.bytes);
      sum += std::fabs(value);
      moved += std::fabs(value - previous[c]);
      previous[c] = value;
    }
  }
  const double samples = static_cast<double>(frames) * format.channels;
  Texture texture;
  texture.level = sum / samples;
  texture.roughness = sum > 0 ? moved / sum : 0;
  return texture;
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
  if (format.channels < 1 || format.channels > kMaxChannels ||
      format.blockAlign != format.bytes * format.channels) {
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
    case SampleKind::kNone:
      break;
  }
  return {};
}

}  // namespace brevolt
