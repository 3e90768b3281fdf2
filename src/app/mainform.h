// The one window: its controls, the folder scan that ties the walker to the
// reader, and the export of the failure list.
#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <filesystem>
#include <functional>

#include "app/dialog_provider.h"
#include "app/progress_label.h"
#include "app/row_actions.h"
#include "app/track_grid.h"
#include "app/update_check.h"
#include "brevolt/audio_file.h"
#include "brevolt/folder_tracker.h"

class QContextMenuEvent;
class QDragMoveEvent;
class QKeyEvent;
class QNetworkAccessManager;
class QNetworkReply;
class QDropEvent;
class QMimeData;

namespace brevolt::app {

class Tmainform : public QWidget {
 public:
  // Inspects one file; ReadAudioInfo unless a test needs another.
  using TInspector =
      std::function<void(TAudioInfo&, const std::filesystem::path&)>;

  struct TAddresses {
    QString homePage;
    QString versionFile;
    // How long the version request waits while connecting, sending or
    // receiving before it gives up.
    int timeoutMs = 60 * 1000;
  };

  // The program's own addresses.
  static TAddresses DefaultAddresses();

  // The window and every control, then FormCreate. The dialogs are the
  // provider's; tests point `addresses` at loopback and give an `inspector`
  // in place of the reader. Without one, each file is read by
  // ReadAudioInfo, opened relative to its open folder.
  explicit Tmainform(TDialogProvider& dialogs,
                     TAddresses addresses = DefaultAddresses(),
                     TInspector inspector = {});

  Tmainform(const Tmainform&) = delete;
  Tmainform& operator=(const Tmainform&) = delete;
  // Aborts a version request still on its way, so that no handler runs
  // after the window is gone.
  ~Tmainform() override;

  // Event handlers.
  void FormCreate();
  void HTTPversionRequestCompleted(const THTTPResponse& AResponse);
  void HTTPversionRequestError(const QString& AError);
  void versionbuttonClick();
  void selectfolderbuttonClick();
  void scanbuttonClick();
  void cancelscanbuttonClick();
  void trackgridDragOver(QDragMoveEvent* event);
  void trackgridDragDrop(QDropEvent* event);
  void savebuttonClick();

  // The walker's callbacks.
  void CheckWavFile(const std::filesystem::path& FileName);
  void ShowCurrentFolder(const std::filesystem::path& Folder);
  void IsScanAborted(bool& Abort) const;

  [[nodiscard]] const QString& Dir() const { return FDir; }
  [[nodiscard]] bool Scanning() const { return scanning_; }

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The rows' context menu: a right click on a row, the Menu key or
  // Shift+F10 (the grid defers its own menu to the window).
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  // Starts the one version request of this run.
  void RequestVersion();
  void OnVersionReplyFinished();
  void SetRoot(const QString& folder);
  // The one folder a drag carries, or empty when it carries anything else.
  static QString DroppedFolder(const QMimeData* data);
  // Processes pending events after each file and folder of a scan; the
  // window repaints at most every few hundredths of a second meanwhile.
  void ProcessMessages();
  // The context menu at `where` (global) for the selected row, if any.
  void ShowRowMenu(const QPoint& where);
  void ShowRowMenuFromKeyboard();
  // The selected result row (1 or more), or 0.
  [[nodiscard]] int SelectedRow() const;

  QPushButton* selectfolderbutton;
  TProgressLabel* folderlabel;
  QLabel* Label6;
  QPushButton* versionbutton;
  QCheckBox* recursecheckbox;
  QPushButton* scanbutton;
  QPushButton* cancelscanbutton;
  TProgressLabel* filescheckedlabel;
  TTrackGrid* trackgrid;
  TProgressLabel* currentfilelabel;
  TProgressLabel* currentfolderlabel;
  QPushButton* savebutton;
  QNetworkAccessManager* HTTPClient1;
  QNetworkReply* HTTPversion = nullptr;
  QByteArray versionBody_;
  bool versionTooLarge_ = false;

  TDialogProvider& dialogs_;
  TRowActions rowActions_{dialogs_};
  // The tree the rows came from, as the last scan walked it.
  TScannedTree scanned_;
  bool menuOpen_ = false;
  bool busy_ = false;  // a row action runs
  TAddresses addresses_;
  TInspector inspector_;
  // The walk lists folders through it, so that each file is opened relative
  // to the folder that lists it.
  FolderTracker folders_{RealDirectoryLister()};

  QString FDir;
  bool FAbortScan = false;
  int filecheckcount = 0;
  // The folder whose name the folder label shows as the folder of the last
  // file checked; empty once the label was given another text.
  std::filesystem::path::string_type shownFolder_;

  bool scanning_ = false;
  bool closeRequested_ = false;
  QElapsedTimer sincePaint_;
  bool paintHeld_ = false;  // a repaint waits for its time
};

// The program's one window, filled when it is created.
extern Tmainform* mainform;

}  // namespace brevolt::app
