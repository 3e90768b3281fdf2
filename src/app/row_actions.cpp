/*
 * Turns one or more result rows into actions for the user: a details text built from a deep
 * inspection, and repaired copies of one file or of several. Salvage runs SalvageFile on a worker
 * thread through RunAside, so the window keeps drawing, and collects each outcome it reports.
 * CopyText or the batch summary then turns those outcomes into text. PickOutDir chooses the output
 * folder and remembers it in lastOutDir_ across calls. It refuses a folder that OutDirClash
 * reports against the scanned root. Every result reaches the user through the dialog provider's
 * ShowText.
 */
#include "app/row_actions.h"

#include <QEventLoop>
#include <QStringList>
#include <exception>
#include <functional>
#include <thread>

#include "app/native_path.h"
#include "brevolt/findings.h"
#include "brevolt/salvage_copy.h"
#include "brevolt/salvage_plan.h"
#include "platform/paths.h"

namespace brevolt::app {
namespace {

QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Always three decimals, so 1.5 becomes "1.500 s".
QString Seconds(double seconds) {
  return QString::number(seconds, 'f', 3) + " s";
}

// The singular is used only for exactly one: Bytes(1) gives "1 byte", while Bytes(0) gives "0
// bytes".
QString Bytes(std::int64_t bytes) {
  return QString::number(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// "N bytes of audio (S s)".
QString AudioKept(const SalvagePlan& plan) {
  QString text = Bytes(plan.audioBytes) + " of audio";
  // The duration is optional and is left out when the plan has none.
  if (plan.seconds) text += " (" + Seconds(*plan.seconds) + ")";
  return text;
}

// Runs `work` on a thread of its own while the window's events go on, so
// that a copy of several GiB does not stop the window from being drawn.
// The caller keeps the user from the window meanwhile (an application-modal
// progress). An exception from `work` comes out here, on the window's
// thread, where the application's handler shows it.
void RunAside(const std::function<void()>& work) {
  QEventLoop loop;
  std::exception_ptr failure;
  // The thread takes loop and failure by reference; both outlive it because the function joins the
  // thread before returning.
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      // An exception cannot leave the worker thread, so it is kept here and rethrown on the
      // window's thread after the join.
      failure = std::current_exception();
    }
    // The quit is posted after work ends, even on failure, so loop.exec returns. Being queued, it
    // is handled by exec even when work finishes before exec starts.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  // Joined before failure is read, so the worker's write to it is complete.
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

QString DetailsText(const std::filesystem::path& file) {
  QStringList lines;
  lines << "File: " + ToQString(file);
  DeepInspection inspection;
  try {
    // When the inspection throws, only the path and the reason are shown.
    inspection = InspectDeep(file);
  } catch (const std::exception& e) {
    lines << "The file cannot be read: " + QString::fromUtf8(e.what());
    return lines.join('\n');
  }
  // With no layout, the inspection's own failure is reported if it has one; otherwise the file is
  // called not a WAV file.
  if (!inspection.layout) {
    lines << "The file cannot be read: " +
                 QString::fromUtf8(inspection.failure
                                       ? inspection.failure->what()
                                       : "it is not a WAV file");
    return lines.join('\n');
  }
  const ChunkLayout& layout = *inspection.layout;
  lines << "Size: " + Bytes(layout.fileSize);
  // A format chunk shorter than 16 bytes counts as unknown, as when there is none.
  if (layout.format && layout.format->imageBytes >= 16) {
    lines << "Format: " +
                 QString::fromStdString(FormatDescription(*layout.format));
  } else {
    lines << "Format: not known (no whole format chunk)";
  }
  if (inspection.failure) {
    lines << "Verdict: " + QString::fromUtf8(inspection.failure->what()) +
                 " (at byte " + QString::number(inspection.failure->Pos()) +
                 ")";
  } else {
    lines << "Verdict: passes the checks the scan makes";
  }
  if (const Finding* loss = LossOf(inspection.findings)) {
    QStringList parts;
    if (loss->missingBytes) parts << Bytes(*loss->missingBytes);
    if (loss->missingSeconds) parts << Seconds(*loss->missingSeconds);
    QString line = "Audio lost: " + parts.join(", ");
    if (loss->presentPercent) {
      line += "; " + QString::number(*loss->presentPercent, 'f', 1) +
              " % of the audio its header declares is present";
    }
    // The loss line is added only when bytes, seconds or a percentage is known, so an empty "Audio
    // lost: " never appears.
    if (!parts.isEmpty() || loss->presentPercent) lines << line;
  }
  if (inspection.findings.empty()) {
    lines << "Findings: none";
  } else {
    lines << "Findings:";
    for (const Finding& f : inspection.findings) {
      QString line = "  " + Text(SeverityName(f.severity)) + ": " +
                     Text(f.Name()) + " at byte " + QString::number(f.offset) +
                     ": " + QString::fromStdString(f.message);
      // A finding with a count above one stands for repeats, which are shown as a single line.
      if (f.count > 1) line += " (" + QString::number(f.count) + " times)";
      lines << line;
    }
  }
  // The plan comes from the same inspection, so the Repair line matches the findings listed above
  // it.
  const SalvagePlan plan = PlanSalvage(inspection);
  switch (plan.outcome) {
    case SalvageOutcome::kFine:
      lines << "Repair: none needed";
      break;
    case SalvageOutcome::kRefused:
      lines << "Repair: no repaired copy can be made: " +
                   QString::fromStdString(plan.reason);
      break;
    case SalvageOutcome::kRepair:
      lines << "Repair: a repaired copy would keep " + AudioKept(plan) +
                   (plan.bytesDropped > 0
                        ? " and leave out " + Bytes(plan.bytesDropped)
                        : QString());
      break;
  }
  return lines.join('\n');
}

// What became of one copy, for the user.
QString CopyText(const std::filesystem::path& file, const SalvagedCopy& copy) {
  QString text;
  // A take above zero marks one of several recordings in the file. The prefix then starts the
  // sentence, so "repaired" stays lowercase after it.
  if (copy.take > 0) {
    text = "Recording " + QString::number(copy.take) + " (from byte " +
           QString::number(copy.takeAt) + "): ";
  }
  const QString name = ToQString(file.filename());
  switch (copy.status) {
    case CopyStatus::kSalvaged: {
      text += (text.isEmpty() ? "Repaired" : "repaired");
      text += " copy made: " + ToQString(copy.copy) + "\nIt holds " +
              AudioKept(copy.plan) +
              " and passes every check a repaired copy must pass.";
      if (!copy.plan.repairs.empty()) text += "\nRepairs:";
      for (const SalvageRepair& repair : copy.plan.repairs) {
        text += "\n  - " + QString::fromStdString(repair.action);
      }
      return text;
    }
    case CopyStatus::kFine:
      return text + "No repaired copy of " + name +
             " was made: nothing in it needs repair.";
    case CopyStatus::kNotSalvaged:
    case CopyStatus::kError:
      text += "No repaired copy of " + name +
              " was made: " + QString::fromStdString(copy.reason);
      if (copy.nameTaken) text += " (choose another folder)";
      return text;
  }
  // Reached only for a status that the switch does not list.
  return text;
}

// Salvages `file` to `copy` aside from the window's thread; every outcome,
// its own copy's first.
std::vector<SalvagedCopy> Salvage(const std::filesystem::path& file,
                                  const std::filesystem::path& copy) {
  std::vector<SalvagedCopy> outcomes;
  RunAside([&] {
    SalvageFile(file, copy, CopyOptions{}, [&](const SalvagedCopy& outcome) {
      outcomes.push_back(outcome);
    });
  });
  return outcomes;
}

// The file's path below the scanned root, or its name when it lies
// elsewhere.
std::filesystem::path RelativeTo(const std::filesystem::path& file,
                                 const std::filesystem::path& root) {
  // Root and file are compared as native strings. The separator is added so that root "/music"
  // does not match "/musicold/z.wav", which yields just "z.wav". A file "/music/x/y.wav" yields
  // "x/y.wav".
  auto base = root.native();
  if (!base.empty() && base.back() != platform::kPathSeparator) {
    base += platform::kPathSeparator;
  }
  const auto& text = file.native();
  // The strict size check makes the root itself fall back to its filename instead of becoming an
  // empty path.
  if (text.size() > base.size() && text.compare(0, base.size(), base) == 0) {
    return text.substr(base.size());
  }
  return file.filename();
}

}  // namespace

void TRowActions::ShowDetails(const std::filesystem::path& file) {
  dialogs_.ShowText("Details of " + ToQString(file.filename()),
                    DetailsText(file));
}

bool TRowActions::PickOutDir(const QString& caption, const QString& title,
                             const TScannedTree& tree,
                             std::filesystem::path& outDir) {
  // First beside the scanned folder: copies may not go inside it.
  QString folder =
      lastOutDir_.isEmpty() ? ToQString(tree.root.parent_path()) : lastOutDir_;
  if (!dialogs_.PickFolder(caption, folder)) return false;
  // The folder is remembered before the clash check, so a refused folder is offered again on the
  // next call.
  lastOutDir_ = folder;
  outDir = ToPath(folder);
  const std::string clash = OutDirClash({tree.root}, outDir, true);
  if (!clash.empty()) {
    dialogs_.ShowText(
        title, "No repaired copy was made: " + QString::fromStdString(clash) +
                   ". Choose a folder outside it.");
    return false;
  }
  return true;
}

void TRowActions::MakeRepairedCopy(const std::filesystem::path& file,
                                   const TScannedTree& tree) {
  const QString title = "Repaired copy of " + ToQString(file.filename());
  std::filesystem::path outDir;
  if (!PickOutDir("Choose a folder for the repaired copy", title, tree,
                  outDir)) {
    return;
  }
  std::vector<SalvagedCopy> outcomes;
  {
    // The single copy's progress passes false and ignores what Step returns. The batch passes true
    // and stops when Step returns false.
    const auto progress = dialogs_.StartProgress(title, 1, false);
    progress->Step(0,
                   "Making a repaired copy of " + ToQString(file.filename()));
    outcomes = Salvage(file, outDir / file.filename());
  }
  QStringList texts;
  for (const SalvagedCopy& outcome : outcomes) {
    texts << CopyText(file, outcome);
  }
  dialogs_.ShowText(title, texts.join("\n\n"));
}

void TRowActions::ShowInFolder(const std::filesystem::path& file) {
  dialogs_.ShowInFolder(file);
}

void TRowActions::MakeRepairedCopies(
    const std::vector<std::filesystem::path>& files, const TScannedTree& tree) {
  const QString title = "Repaired copies";
  std::filesystem::path outDir;
  if (!PickOutDir("Choose a folder for the repaired copies", title, tree,
                  outDir)) {
    return;
  }
  QStringList made;
  QStringList fine;
  QStringList refused;
  std::size_t done = 0;
  {
    const auto progress =
        dialogs_.StartProgress(title, static_cast<int>(files.size()), true);
    for (; done < files.size(); ++done) {
      const std::filesystem::path& file = files[done];
      // Copies mirror the tree below the root inside outDir. A file outside the root is copied
      // under its name alone.
      const std::filesystem::path relative = RelativeTo(file, tree.root);
      // On a stop, done stays the index of the first file not tried, and the summary counts from
      // there.
      if (!progress->Step(static_cast<int>(done),
                          "Making a repaired copy of " + ToQString(relative))) {
        break;
      }
      // One file can give several outcomes. Each is listed on its own line, tagged with its
      // recording number when the take is above zero.
      for (const SalvagedCopy& outcome : Salvage(file, outDir / relative)) {
        QString name = ToQString(relative);
        if (outcome.take > 0) {
          name += " (recording " + QString::number(outcome.take) + ")";
        }
        switch (outcome.status) {
          case CopyStatus::kSalvaged:
            made << "  " + name + ": " + AudioKept(outcome.plan);
            break;
          case CopyStatus::kFine:
            fine << "  " + name;
            break;
          case CopyStatus::kNotSalvaged:
          case CopyStatus::kError:
            refused << "  " + name + ": " +
                           QString::fromStdString(outcome.reason);
            break;
        }
      }
    }
    // A final step with done leaves the progress at the count actually processed before it closes.
    progress->Step(static_cast<int>(done), QString());
  }
  QStringList summary;
  summary << "Repaired copies made in " + ToQString(outDir) + ": " +
                 QString::number(made.size());
  summary << made;
  if (!fine.isEmpty()) {
    summary << "Needing no repair: " + QString::number(fine.size());
    summary << fine;
  }
  if (!refused.isEmpty()) {
    summary << "No copy made: " + QString::number(refused.size());
    summary << refused;
  }
  // Only a stop leaves done short. With 10 files stopped at done = 3, the summary reads "Stopped:
  // 7 of 10 files not tried."
  if (done < files.size()) {
    summary << "Stopped: " + QString::number(files.size() - done) + " of " +
                   QString::number(files.size()) + " files not tried.";
  }
  dialogs_.ShowText(title, summary.join('\n'));
}

}  // namespace brevolt::app
