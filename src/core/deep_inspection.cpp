// The deep inspection of one file: its chunk layout read once, the findings
// drawn from it, and the fixed reader's verdict kept beside them.
#include "brevolt/findings.h"
#include "core/ascii.h"
#include "core/replay_source.h"
#include "platform/platform.h"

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

DeepInspection InspectDeep(const std::filesystem::path& FileName) {
  return InspectDeep(FileName,
                     [&] { return platform::OpenExistingFile(FileName); });
}

DeepInspection InspectDeep(const std::filesystem::path& FileName,
                           const TFileOpener& Open) {
  // The same tests in the same order as ReadAudioInfo: a name without the
  // .wav extension, or no file at all, ends the inspection before any open.
  DeepInspection result;
  result.info.fileName = FileName;
  const std::string fileext = UpperAscii(platform::ExtensionOf(FileName));
  if (fileext != ".WAV") {
    if (!platform::FileExists(FileName)) {
      result.failure.emplace("File doesn't exist", 1, 0);
      return result;
    }
    result.info.fileext = fileext;
    result.failure.emplace("No \".WAV\" extension", 4, 0);
    return result;
  }
  const std::unique_ptr<ByteSource> file = Open();
  if (!file) {
    result.failure.emplace("File doesn't exist", 1, 0);
    return result;
  }
  DeepInspection inspected = InspectDeep(*file);
  inspected.info.fileName = FileName;
  inspected.info.fileext = fileext;
  return inspected;
}

}  // namespace brevolt
