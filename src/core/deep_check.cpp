// The deep inspection of one file: its chunk layout read once, the findings
// drawn from it, and the fixed reader's verdict kept beside them.
#include <algorithm>

#include "brevolt/audio_check.h"
#include "brevolt/findings.h"
#include "brevolt/salvage_plan.h"
#include "core/replay_source.h"

namespace brevolt {
namespace {

// A finding is recoverable when salvage makes a copy and the copy no
// longer has it: the planner decides, and the findings say what it
// decided. The copy is read as planned, never written.
void MarkRecoverable(DeepInspection& inspection, ByteSource& source) {
  const SalvagePlan plan = PlanSalvage(inspection);
  if (plan.outcome != SalvageOutcome::kRepair) return;
  PlannedCopy copy(plan, source);
  const std::vector<Finding> left = FindingsOf(ReadChunkLayout(copy));
  for (Finding& finding : inspection.findings) {
    if (finding.severity == Severity::kNote) continue;
    finding.recoverable =
        std::none_of(left.begin(), left.end(), [&](const Finding& still) {
          return still.id == finding.id && still.severity != Severity::kNote;
        });
  }
}

}  // namespace

DeepInspection InspectDeep(ByteSource& Source, bool audio) {
  DeepInspection result;
  ReplaySource replay(Source);
  result.layout = ReadChunkLayout(replay);
  result.findings = FindingsOf(*result.layout);
  try {
    ReadAudioStructure(result.info, replay);
  } catch (const EWavFileError& e) {
    result.failure = e;
  }
  MarkRecoverable(result, replay);
  if (audio) {
    // Straight from the file: the audio is read once, and not kept.
    AudioCheck check = CheckAudio(Source, *result.layout);
    result.audio = std::move(check.digest);
    result.findings.insert(result.findings.end(), check.findings.begin(),
                           check.findings.end());
    std::stable_sort(
        result.findings.begin(), result.findings.end(),
        [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
  }
  return result;
}

DeepInspection InspectDeep(const std::filesystem::path& FileName) {
  DeepInspection result;
  std::unique_ptr<ByteSource> file;
  try {
    file = OpenAudioFile(result.info, FileName, nullptr);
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
