/*
 * Compares a file's stored catalog entry with a fresh stat and verdict to decide three things:
 * whether the stored verdict can be reused, which verdict to store, and which event to report.
 * SameContentMarks and SameFile compare stats, and SameVerdict compares the verdict fields that
 * count. EntryHolds gates reuse of a stored verdict. VerdictToStore carries the previous audio
 * digest forward. EventOf picks a single event by fixed precedence.
 */
#include "catalog/catalog.h"

#include <algorithm>

namespace brevolt::catalog {
namespace {

// Whether the file's content may have changed: a change time that moved
// alone (a change of owner, permissions or extended attributes) has the
// file read again but is no change of the file. A row stored before file
// systems were known by their own id holds the mount's device number.
bool SameContentMarks(const platform::FileStat& then,
                      const platform::FileStat& now) {
  return then.size == now.size && then.modifiedNs == now.modifiedNs &&
         (then.volume == now.volume || then.volume == now.device) &&
         then.index == now.index;
}

// A change time of 0 was not known when the row was stored (a catalog from
// before it was kept): the other fields decide alone.
bool SameFile(const platform::FileStat& then, const platform::FileStat& now) {
  return SameContentMarks(then, now) &&
         (then.changedNs == 0 || then.changedNs == now.changedNs);
}

// Findings and audio are not compared, so two verdicts differing only in those count as the same.
bool SameVerdict(const Verdict& then, const Verdict& now) {
  return then.status == now.status && then.code == now.code &&
         then.position == now.position && then.reason == now.reason;
}

}  // namespace

// A row from a shallow scan fails a deep request, and so does one stored without audio when audio
// is asked for; error rows never hold.
bool EntryHolds(const Entry& entry, const platform::FileStat& now, bool deep,
                bool audio) {
  return SameFile(entry.stat, now) && entry.verdict.status != Status::kError &&
         (!deep || entry.verdict.deep) &&
         (!audio || entry.verdict.audio.has_value());
}

// Both verdicts need audio. The digest differs while size and modification time are unchanged, so
// the content moved without the marks showing it.
bool AudioChangedUnseen(const Entry& previous, const Verdict& now,
                        const platform::FileStat& stat) {
  return previous.verdict.audio && now.audio &&
         previous.verdict.audio->xxh3 != now.audio->xxh3 &&
         previous.stat.size == stat.size &&
         previous.stat.modifiedNs == stat.modifiedNs;
}

std::optional<Verdict> VerdictToStore(const Entry* previous, const Verdict& now,
                                      const platform::FileStat& stat) {
  // Without a previous audio digest there is nothing to carry over.
  if (previous == nullptr || !previous->verdict.audio) return std::nullopt;
  if (now.audio) {
    if (!AudioChangedUnseen(*previous, now, stat)) return std::nullopt;
    // The previous digest is stored in place of the new one, so the mismatch is still seen against
    // the stored row.
    Verdict kept = now;
    kept.audio = previous->verdict.audio;
    return kept;
  }
  // Here the fresh verdict has no audio, so the old digest is kept only when the file is
  // unchanged.
  if (!SameFile(previous->stat, stat)) return std::nullopt;
  Verdict kept = now;
  kept.audio = previous->verdict.audio;
  // Previous audio findings are appended, and the stable sort orders by offset while keeping equal
  // offsets in their order.
  if (kept.deep && previous->verdict.deep) {
    for (const Finding& finding : previous->verdict.findings) {
      if (IsAudioFinding(finding.id)) kept.findings.push_back(finding);
    }
    std::stable_sort(
        kept.findings.begin(), kept.findings.end(),
        [](const Finding& a, const Finding& b) { return a.offset < b.offset; });
  }
  return kept;
}

std::string_view EventName(Event event) {
  switch (event) {
    case Event::kNone:
      return "";
    case Event::kFirstSeen:
      return "first-seen";
    case Event::kVerified:
      return "verified";
    case Event::kChanged:
      return "changed";
    case Event::kBecameDamaged:
      return "became-damaged";
    case Event::kRecovered:
      return "recovered";
    case Event::kBecameUnreadable:
      return "became-unreadable";
    case Event::kWentMissing:
      return "went-missing";
    case Event::kCameBack:
      return "came-back";
    case Event::kAudioChanged:
      return "audio-changed";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

Event EventOf(const Entry* previous, const Verdict& now,
              const platform::FileStat& stat, bool failedBefore,
              bool failsNow) {
  // Precedence runs first-seen, came-back, unreadable, audio-changed, damaged, recovered, changed,
  // verified.
  if (previous == nullptr) return Event::kFirstSeen;
  if (previous->missingSince != 0) return Event::kCameBack;
  const bool unreadableBefore = previous->verdict.status == Status::kError;
  if (now.status == Status::kError) {
    return unreadableBefore ? Event::kNone : Event::kBecameUnreadable;
  }
  const auto reported = [](const Verdict& verdict) {
    return std::any_of(
        verdict.findings.begin(), verdict.findings.end(),
        [](const Finding& f) { return f.id == FindingId::kAudioChanged; });
  };
  if (AudioChangedUnseen(*previous, now, stat) &&
      !reported(previous->verdict)) {
    return Event::kAudioChanged;
  }
  // For example, failedBefore false and failsNow true gives became-damaged, and a failure after an
  // unreadable row also counts as damaged.
  if (failsNow && (!failedBefore || unreadableBefore)) {
    return Event::kBecameDamaged;
  }
  if (!failsNow && (failedBefore || unreadableBefore)) {
    return Event::kRecovered;
  }
  // SameContentMarks ignores change time, so a moved change time alone still gives verified.
  if (!SameContentMarks(previous->stat, stat) ||
      !SameVerdict(previous->verdict, now)) {
    return Event::kChanged;
  }
  return Event::kVerified;
}

}  // namespace brevolt::catalog
