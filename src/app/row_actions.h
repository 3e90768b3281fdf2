// What the grid's context menu does with the files a scan listed: shows a
// file's deep inspection, makes repaired copies exactly as brevolt-salvage
// makes them (the same core, verified the same way), and opens the file
// manager at a file. Each file is read again when asked, so the scan costs
// nothing more; copies are written on a thread of their own while the
// window stays drawn.
#pragma once

#include <QString>
#include <filesystem>
#include <vector>

#include "app/dialog_provider.h"

namespace brevolt::app {

// The tree the scan walked: no copy may be written anywhere in it, or a
// scan would list the copies beside their originals.
struct TScannedTree {
  std::filesystem::path root;
};

class TRowActions {
 public:
  explicit TRowActions(TDialogProvider& dialogs) : dialogs_(dialogs) {}

  // The file's format, fixed verdict, every deep finding, the audio lost
  // and what a repaired copy would keep.
  void ShowDetails(const std::filesystem::path& file);
  // A folder asked for, then the file's repaired copy made in it, and what
  // was repaired or why no copy was made shown.
  void MakeRepairedCopy(const std::filesystem::path& file,
                        const TScannedTree& tree);
  void ShowInFolder(const std::filesystem::path& file);
  // A folder asked for, then a repaired copy of each file made at its path
  // relative to the scanned root, with progress and a way to stop, and a
  // summary of copies made and refused.
  void MakeRepairedCopies(const std::vector<std::filesystem::path>& files,
                          const TScannedTree& tree);

 private:
  // The folder the user chose for copies, unless cancelled or refused (the
  // refusal shown).
  bool PickOutDir(const QString& caption, const QString& title,
                  const TScannedTree& tree, std::filesystem::path& outDir);

  TDialogProvider& dialogs_;
  QString lastOutDir_;
};

}  // namespace brevolt::app
