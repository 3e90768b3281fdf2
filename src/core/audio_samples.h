// Samples as the audio checks see them: the sample formats they decode, and
// how loud and how smooth a stretch of frames is at a given byte phase.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brevolt/chunk_layout.h"

namespace brevolt {

enum class SampleKind : std::uint8_t {
  kNone,  // not decoded: compressed, or a layout the checks do not know
  kUnsigned8,
  kSigned16,
  kSigned24,
  kSigned32,
  kFloat32,
};

struct SampleFormat {
  SampleKind kind = SampleKind::kNone;
  int bytes = 0;  // per sample
  int channels = 0;
  int blockAlign = 0;  // bytes per frame

  [[nodiscard]] bool Decoded() const { return kind != SampleKind::kNone; }
};

// PCM of 8, 16, 24 or 32 bits and 32-bit float, with whole frames of
// `channels` samples; anything else is not decoded.
SampleFormat SampleFormatOf(const ChunkLayout& layout);

// A stretch of frames: its mean absolute sample (full scale is 1), and how
// much the samples move from frame to frame against how large they are
// (about 0.05 to 0.5 for music and speech, 1.3 for white noise, and as much
// for audio read at the wrong byte).
struct Texture {
  double level = 0;
  double roughness = 0;
};

// The roughness above which audio no longer reads as continuous: noise and
// audio read at the wrong byte have about 1.3, music and speech stay far
// below. Finding audio without a header and carving judge by it.
inline constexpr double kContinuousBelow = 0.8;

// The texture of the whole frames in `count` bytes from `bytes`.
Texture TextureOf(const SampleFormat& format, const std::uint8_t* bytes,
                  std::size_t count);

}  // namespace brevolt
