/*
 * Builds WAV files as byte strings for tests. The little-endian integer encoders feed the chunk
 * and format builders, and Riff wraps the joined chunks. Recording asks a callback for one value
 * per frame and channel, quantizes each value, and wraps the result with a matching format chunk.
 * MusicWav gives Recording a fixed signal, so every call yields the same bytes.
 */
#include "support/wav_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace brevolt::test {

std::string Le16(std::uint16_t value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
}

std::string Le32(std::uint32_t value) {
  return Le16(static_cast<std::uint16_t>(value & 0xFFFF)) +
         Le16(static_cast<std::uint16_t>(value >> 16));
}

std::string Le64(std::uint64_t value) {
  return Le32(static_cast<std::uint32_t>(value & 0xFFFFFFFF)) +
         Le32(static_cast<std::uint32_t>(value >> 32));
}

std::string ChunkHeader(std::string_view id, std::uint32_t size) {
  return std::string(id) + Le32(size);
}

std::string Chunk(std::string_view id, std::string_view body) {
  std::string bytes = ChunkHeader(id, static_cast<std::uint32_t>(body.size()));
  bytes += body;
  // The size field keeps the unpadded length; only the byte stream gets the pad.
  if (body.size() % 2 != 0) bytes += '\0';
  return bytes;
}

std::string PcmFormat(std::uint16_t channels, std::uint32_t rate,
                      std::uint16_t bits) {
  // Bytes per sample round up, so 2 channels at 24 bits give an align of 6 and a byte rate of
  // 48000 * 6 = 288000.
  const auto align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  return Le16(1) + Le16(channels) + Le32(rate) + Le32(rate * align) +
         Le16(align) + Le16(bits);
}

std::string ExtensibleFormat(std::uint32_t d1, std::uint16_t d2,
                             std::uint16_t d3) {
  // Takes the default PCM body without its tag, so this body always carries 2 channels, 48000 Hz
  // and 24 bits.
  std::string body = Le16(0xFFFE) + PcmFormat().substr(2);
  body += Le16(22) + Le16(24) + Le32(3);
  body += Le32(d1) + Le16(d2) + Le16(d3);
  body += std::string("\x80\x00\x00\xAA\x00\x38\x9B\x71", 8);
  return body;
}

std::string RiffWithSize(std::string_view chunks, std::uint32_t riffSize,
                         std::string_view id) {
  return std::string(id) + Le32(riffSize) + "WAVE" + std::string(chunks);
}

std::string Riff(std::string_view chunks, std::string_view id) {
  // The RIFF size counts "WAVE" plus the chunks, but not the id or the size field.
  return RiffWithSize(chunks, static_cast<std::uint32_t>(chunks.size() + 4),
                      id);
}

std::string ValidWav() {
  return Riff(Chunk("fmt ", PcmFormat()) +
              Chunk("data", std::string(4, '\x01')));
}

namespace {

std::string Format(std::uint16_t tag, std::uint16_t channels,
                   std::uint32_t rate, std::uint16_t bits) {
  std::string body = PcmFormat(channels, rate, bits);
  // Writes the tag into the low byte of PCM's tag 1; the high byte stays zero.
  body[0] = static_cast<char>(tag);
  return body;
}

}  // namespace

std::string Recording(std::uint16_t tag, std::uint16_t bits,
                      std::uint16_t channels, std::uint32_t rate,
                      double seconds,
                      const std::function<double(std::int64_t, int)>& sample) {
  std::string data;
  // Truncates, so 3.0 s at 44100 Hz gives 132300 frames.
  const auto frames = static_cast<std::int64_t>(seconds * rate);
  for (std::int64_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const double x = std::clamp(sample(f, c), -1.0, 1.0);
      // Tag 3 stores the float's bit pattern little-endian, whatever `bits` is.
      if (tag == 3) {
        const auto value = static_cast<float>(x);
        std::uint32_t raw = 0;
        std::memcpy(&raw, &value, 4);
        data += Le32(raw);
      } else if (bits == 8) {
        // 8-bit samples are unsigned around 128: x = 1 gives 255, x = 0 gives 128, and x = -1
        // gives 1.
        data += static_cast<char>(static_cast<int>(std::lround(x * 127)) + 128);
      } else {
        // Scales to the largest signed value, for example 32767 for 16 bits, then writes the low
        // bits/8 bytes little-endian.
        const auto value = static_cast<std::int32_t>(std::llround(
            x * static_cast<double>((std::int64_t{1} << (bits - 1)) - 1)));
        for (int b = 0; b < bits / 8; ++b) {
          data += static_cast<char>((value >> (8 * b)) & 0xFF);
        }
      }
    }
  }
  return Riff(Chunk("fmt ", Format(tag, channels, rate, bits)) +
              Chunk("data", data));
}

double Noise(std::int64_t frame, int channel) {
  // frame * 2 + channel gives channels 0 and 1 of each frame distinct inputs.
  std::uint64_t x = static_cast<std::uint64_t>(frame) * 2 + channel;
  x = (x ^ (x >> 31)) * 0x7fb5d329728ea185ULL;
  x = (x ^ (x >> 27)) * 0x81dadef4bc2dd44dULL;
  x ^= x >> 33;
  // The remainder lies in 0..2000000, so the result is in [-1, 1] in steps of 1e-6.
  return static_cast<double>(x % 2000001) / 1000000.0 - 1.0;
}

namespace {

double Music(std::int64_t frame, int channel, std::uint32_t rate) {
  const double t = static_cast<double>(frame) / rate;
  const double pi2 = 2 * std::numbers::pi;
  // The swell runs from 0.2 to 0.9, with its phase shifted by the channel number.
  const double swell = 0.55 + 0.35 * std::sin(pi2 * 0.7 * t + channel);
  return swell * (0.4 * std::sin(pi2 * 196.3 * t) +
                  0.25 * std::sin(pi2 * 293.7 * t + channel) +
                  0.15 * std::sin(pi2 * 440.9 * t)) +
         0.002 * Noise(frame, channel);
}

}  // namespace

std::string MusicWav(std::uint16_t bits, std::uint16_t tag,
                     std::uint16_t channels) {
  constexpr std::uint32_t kRate = 44100;
  return Recording(tag, bits, channels, kRate, 3.0,
                   [](std::int64_t f, int c) { return Music(f, c, kRate); });
}

}  // namespace brevolt::test
