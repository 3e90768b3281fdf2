/*
 * Reads test expectations out of WAV bytes: AudioOf slices the data chunk's present bytes using
 * the parsed chunk layout, CopyOf reads a salvage plan's whole copy in one read, and NoiseBytes
 * draws bytes from a seed.
 */
#include "support/audio_bytes.h"

#include "brevolt/chunk_layout.h"
#include "support/memory_source.h"

namespace brevolt::test {

std::string AudioOf(const std::string& file) {
  MemorySource source(file);
  const ChunkLayout layout = ReadChunkLayout(source);
  if (!layout.data) return {};
  return file.substr(static_cast<std::size_t>(layout.data->BodyOffset()),
                     static_cast<std::size_t>(layout.data->present));
}

std::string CopyOf(const SalvagePlan& plan, ByteSource& original) {
  PlannedCopy copy(plan, original);
  std::string bytes(static_cast<std::size_t>(copy.Size()), '\0');
  if (!bytes.empty()) {
    copy.ReadAt(0, reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size());
  }
  return bytes;
}

std::string NoiseBytes(std::size_t count, std::uint32_t seed) {
  std::string bytes(count, '\0');
  for (char& byte : bytes) {
    // Each byte is the top eight bits of a linear congruential step, so one seed always gives the
    // same bytes.
    seed = seed * 1664525 + 1013904223;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

}  // namespace brevolt::test
