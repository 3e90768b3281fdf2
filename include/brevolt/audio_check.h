// The audio itself, read once from beginning to end: a checksum of the
// data chunk's bytes, the MD5 a BWF file may carry for them, and damage
// that leaves the chunk layout intact (a lost sector, another file's bytes,
// bytes lost or inserted, a block written twice).
#pragma once

#include <vector>

#include "brevolt/audio_digest.h"
#include "brevolt/byte_source.h"
#include "brevolt/chunk_layout.h"
#include "brevolt/findings.h"

namespace brevolt {

struct AudioCheck {
  AudioDigest digest;
  // Damage inside the audio, ordered by offset.
  std::vector<Finding> findings;
};

// Reads the audio of the file whose layout is given, in large sequential
// reads with a few MiB of memory whatever the file's size. A file without a
// data chunk has the checksum of no bytes. Raises only what the source raises.
AudioCheck CheckAudio(ByteSource& source, const ChunkLayout& layout);

}  // namespace brevolt
