// The modal dialogs and the shell, behind one interface so that tests can
// answer them. The window takes a provider in its constructor.
#pragma once

#include <QString>
#include <filesystem>
#include <memory>

class QWidget;

namespace brevolt::app {

// Progress of work the user waits for, shown while it runs.
class TProgress {
 public:
  virtual ~TProgress() = default;
  // Shows that `done` items of the total are finished and what comes next.
  // False once the user asked to stop.
  virtual bool Step(int done, const QString& text) = 0;
};

class TDialogProvider {
 public:
  virtual ~TDialogProvider() = default;
  // The folder picker. True with `directory` set when the user chose one;
  // false with `directory` untouched when cancelled.
  virtual bool PickFolder(const QString& caption, QString& directory) = 0;
  // The save dialog for the failure list. True with the chosen full path.
  virtual bool PickSaveFile(QString& path) = 0;
  // Opens an address with the user's default program; failures are ignored.
  virtual void OpenUrl(const QString& address) = 0;
  // A modal message with an OK button.
  virtual void ShowMessage(const QString& text) = 0;
  // The row actions' dialogs. A provider that offers only the ones above
  // (a tool's, a test's) shows texts as messages, opens the folder as an
  // address, and shows no progress.

  // A modal window showing `text`, which the user can select and copy.
  virtual void ShowText(const QString& title, const QString& text);
  // The system's file manager at `file`, selected where the system can.
  virtual void ShowInFolder(const std::filesystem::path& file);
  // Progress of `total` items of work, shown until the object is gone and
  // keeping the user from every other window meanwhile; with
  // `cancellable`, a button asks to stop after the item in hand.
  virtual std::unique_ptr<TProgress> StartProgress(const QString& title,
                                                   int total, bool cancellable);
};

// The real dialogs: Qt's file dialogs, message box and desktop services.
std::unique_ptr<TDialogProvider> MakeQtDialogProvider(QWidget* parent);

// The folder picker, starting in `Directory` and writing the choice back.
bool BrowseForFolder(TDialogProvider& dialogs, const QString& Caption,
                     QString& Directory);

// Opens the product's home page in the user's browser.
void OpenHomePage(TDialogProvider& dialogs, const QString& address);

}  // namespace brevolt::app
