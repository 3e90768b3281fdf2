// The deep inspection of one file: its chunk layout read once, the findings
// drawn from it, and the fixed reader's verdict kept beside them.
#include "brevolt/findings.h"
#include "core/replay_source.h"

namespace brevolt {

DeepInspection InspectDeep(ByteSource& Source) {
  DeepInspection result;
  ReplaySource replay(Source);
  result.layout = ReadChunkLayout(replay);
  result.findings = FindingsOf(*result.layout);
  try {
    ReadAudioStructure(result.info, replay);
  } catch (const EWavFileError& e) {
    result.failure = e;
  }
  return result;
}

DeepInspection InspectDeep(const std::filesystem::path& FileName,
                           const FolderHandle* Folder) {
  DeepInspection result;
  std::unique_ptr<ByteSource> file;
  try {
    file = OpenAudioFile(result.info, FileName, Folder);
  } catch (const EWavFileError& e) {
    result.failure = e;
    return result;
  }
  DeepInspection inspected = InspectDeep(*file);
  inspected.info.fileName = result.info.fileName;
  inspected.info.fileext = result.info.fileext;
  return inspected;
}

}  // namespace brevolt
