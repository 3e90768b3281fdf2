#include "app/mainform.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include "app/addresses.h"
#include "app/native_path.h"
#include "brevolt/folder_walker.h"
#include "brevolt/version.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace brevolt::app {

Tmainform* mainform = nullptr;

namespace {

constexpr int kPaintIntervalMs = 40;

// The folder part of a file's path, as the folder label shows it: up to its
// last separator, without it, except that a file directly in a root keeps
// the root's separator.
std::filesystem::path::string_type FolderPartOf(
    const std::filesystem::path& file) {
  const auto& native = file.native();
  const auto cut = native.rfind(platform::kPathSeparator);
  if (cut == std::filesystem::path::string_type::npos) return {};
  const bool inRoot = cut == 0 || (cut > 0 && native[cut - 1] == ':');
  return native.substr(0, inRoot ? cut + 1 : cut);
}

QString NameOf(const std::filesystem::path& file) {
  const auto& native = file.native();
  const auto cut = native.rfind(platform::kPathSeparator);
  return ToQString(cut == std::filesystem::path::string_type::npos
                       ? native
                       : native.substr(cut + 1));
}

QPushButton* Button(QWidget* parent, const char* name, const QString& text,
                    QRect geometry) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setGeometry(geometry);
  button->setFocusPolicy(Qt::NoFocus);
  button->setAutoDefault(false);
  return button;
}

QLabel* Label(QWidget* parent, const char* name, QRect geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

// Takes no cookies from answers and so sends none.
class TNoCookies final : public QNetworkCookieJar {
 public:
  using QNetworkCookieJar::QNetworkCookieJar;
  bool setCookiesFromUrl(const QList<QNetworkCookie>& /*cookies*/,
                         const QUrl& /*url*/) override {
    return false;
  }
};

constexpr int kMaxRedirects = 5;
// RAII for the closing block of a scan or a row action: it runs however
// the work ends.
class TClosingGuard {
 public:
  explicit TClosingGuard(std::function<void()> closing)
      : closing_(std::move(closing)) {}
  TClosingGuard(const TClosingGuard&) = delete;
  TClosingGuard& operator=(const TClosingGuard&) = delete;
  ~TClosingGuard() { closing_(); }

 private:
  std::function<void()> closing_;
};

}  // namespace

Tmainform::TAddresses Tmainform::DefaultAddresses() {
  return {QString::fromLatin1(kHomePageAddress),
          QString::fromLatin1(kVersionFileAddress)};
}

Tmainform::Tmainform(TDialogProvider& dialogs, TAddresses addresses,
                     TInspector inspector)
    : dialogs_(dialogs),
      addresses_(std::move(addresses)),
      inspector_(std::move(inspector)) {
  mainform = this;
  CreateControls();
  FormCreate();
}

void Tmainform::CreateControls() {
  setObjectName("mainform");
  setWindowTitle("Brevolt");
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setFixedSize(1000, 600);
  setAutoFillBackground(true);
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor::fromRgba(0xFF393939));
  setPalette(background);
  setFocusPolicy(Qt::NoFocus);

  selectfolderbutton =
      Button(this, "selectfolderbutton", "Select folder to scan WAVs...",
             {8, 10, 225, 26});
  folderlabel =
      new TProgressLabel("folderlabel", {240, 12, 545, 17}, false, this);
  Label6 = Label(this, "Label6", {860, 574, 120, 17});
  Label6->setText(QString::fromUtf8("\u00A9 2026 Brevolt"));
  Label6->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  versionbutton = Button(this, "versionbutton", QString(), {8, 572, 265, 22});
  recursecheckbox = new QCheckBox("Descend through sub-folders", this);
  recursecheckbox->setObjectName("recursecheckbox");
  recursecheckbox->setGeometry(8, 108, 224, 19);
  recursecheckbox->setChecked(true);
  recursecheckbox->setFocusPolicy(Qt::NoFocus);
  scanbutton = Button(this, "scanbutton", "Start Scan", {8, 42, 225, 26});
  scanbutton->setEnabled(false);
  cancelscanbutton =
      Button(this, "cancelscanbutton", "Cancel scan", {8, 42, 225, 22});
  QFont small = cancelscanbutton->font();
  small.setPointSizeF(11.5 * 0.75);  // 11.5 logical pixels
  cancelscanbutton->setFont(small);
  cancelscanbutton->hide();
  filescheckedlabel =
      new TProgressLabel("filescheckedlabel", {240, 135, 137, 17}, false, this);
  trackgrid = new TTrackGrid(this);
  trackgrid->setGeometry(8, 160, 985, 406);
  // The rows' area takes drags itself; the header row, the border and the
  // scroll bars accept none, so a drag over them goes to the grid.
  for (QWidget* target :
       {static_cast<QWidget*>(trackgrid), trackgrid->viewport()}) {
    target->setAcceptDrops(true);
    target->installEventFilter(this);
  }
  currentfilelabel =
      new TProgressLabel("currentfilelabel", {240, 111, 545, 17}, false, this);
  currentfolderlabel =
      new TProgressLabel("currentfolderlabel", {240, 44, 545, 53}, true, this);
  savebutton =
      Button(this, "savebutton", "Save text list of corrupt WAV files...",
             {8, 74, 225, 26});
  savebutton->setEnabled(false);

  HTTPClient1 = new QNetworkAccessManager(this);
  HTTPClient1->setObjectName("HTTPClient1");
  HTTPClient1->setCookieJar(new TNoCookies(HTTPClient1));
  HTTPClient1->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  HTTPClient1->setTransferTimeout(addresses_.timeoutMs);

  connect(versionbutton, &QPushButton::clicked, this,
          &Tmainform::versionbuttonClick);
  connect(selectfolderbutton, &QPushButton::clicked, this,
          &Tmainform::selectfolderbuttonClick);
  connect(scanbutton, &QPushButton::clicked, this, &Tmainform::scanbuttonClick);
  connect(cancelscanbutton, &QPushButton::clicked, this,
          &Tmainform::cancelscanbuttonClick);
  connect(savebutton, &QPushButton::clicked, this, &Tmainform::savebuttonClick);
}

Tmainform::~Tmainform() {
  if (HTTPversion != nullptr) {
    HTTPversion->disconnect(this);
    HTTPversion->abort();
  }
}

void Tmainform::FormCreate() {
  setWindowTitle(windowTitle() + " : Version " +
                 QString::fromStdString(GetAppVersion()));
  RequestVersion();
  trackgrid->SetCells(0, 0, "Filename");
  trackgrid->SetCells(1, 0, "Position");
  trackgrid->SetCells(2, 0, "Fail reason");
}

void Tmainform::RequestVersion() {
  if (addresses_.versionFile.isEmpty())
    return;  // tools and tests without a server
  QNetworkRequest request{QUrl(addresses_.versionFile)};
  request.setMaximumRedirectsAllowed(kMaxRedirects);
  HTTPversion = HTTPClient1->get(request);
  // Qt stops reading from the socket when this much is waiting, so a large
  // body never sits in memory whole.
  HTTPversion->setReadBufferSize(kMaxVersionFileBytes + 1);
  connect(HTTPversion, &QNetworkReply::readyRead, this, [this] {
    // An answer other than 200 is known by its status; its body is not read.
    if (HTTPversion->attribute(QNetworkRequest::HttpStatusCodeAttribute)
            .toInt() != 200) {
      HTTPversion->abort();
      return;
    }
    versionBody_ += HTTPversion->readAll();
    if (versionBody_.size() > kMaxVersionFileBytes) {
      versionTooLarge_ = true;
      HTTPversion->abort();
    }
  });
  connect(HTTPversion, &QNetworkReply::finished, this,
          &Tmainform::OnVersionReplyFinished);
}

void Tmainform::OnVersionReplyFinished() {
  QNetworkReply* reply = HTTPversion;
  HTTPversion = nullptr;
  reply->deleteLater();
  // A status received decides, whatever error Qt reports with it (it does
  // for 4xx, 5xx, a 3xx without a Location, and when the body was not read),
  // except where the redirects themselves failed.
  const QVariant status =
      reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QNetworkReply::NetworkError error = reply->error();
  const bool redirectsFailed = error == QNetworkReply::TooManyRedirectsError ||
                               error == QNetworkReply::InsecureRedirectError;
  THTTPResponse response;
  response.StatusCode = status.isValid() ? status.toInt() : 0;
  if (status.isValid() && response.StatusCode != 200 && !redirectsFailed) {
    HTTPversionRequestCompleted(response);
    return;
  }
  if (versionTooLarge_) {
    HTTPversionRequestError("The version file is larger than " +
                            QString::number(kMaxVersionFileBytes) + " bytes");
    return;
  }
  // Everything else that went wrong while sending or receiving, a body that
  // could not be decompressed (reported with status 200) included.
  if (error != QNetworkReply::NoError) {
    HTTPversionRequestError(reply->errorString());
    return;
  }
  response.ContentType = reply->rawHeader("Content-Type");
  response.Body = versionBody_ + reply->readAll();
  // An error inside the completion handler is reported like a failed
  // transfer; it never reaches the top-level error handler.
  try {
    HTTPversionRequestCompleted(response);
  } catch (const std::exception& failure) {
    HTTPversionRequestError(QString::fromUtf8(failure.what()));
  }
}

void Tmainform::HTTPversionRequestCompleted(const THTTPResponse& AResponse) {
  if (AResponse.StatusCode != 200) {
    versionbutton->setText("Couldn't Get Version Info");
    return;
  }
  const QString remote = RemoteVersionText(AResponse.ContentAsString());
  versionbutton->setText(VersionButtonText(remote, GetAppVersion()));
}

void Tmainform::HTTPversionRequestError(const QString& AError) {
  dialogs_.ShowMessage("Couldn't Get Version Info " + AError);
}

void Tmainform::versionbuttonClick() {
  OpenHomePage(dialogs_, addresses_.homePage);
}

void Tmainform::SetRoot(const QString& folder) {
  FDir = folder;
  folderlabel->setText("Root folder: " + FDir);
  scanbutton->setEnabled(true);
}

void Tmainform::selectfolderbuttonClick() {
  QString directory = FDir;
  if (BrowseForFolder(dialogs_, "Select WAV folder", directory))
    SetRoot(directory);
}

QString Tmainform::DroppedFolder(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.front().isLocalFile()) return {};
  // Qt gives paths with "/"; the root is kept in the system's own form, as
  // the walker builds the paths of the rows from it.
  const QString path = QDir::toNativeSeparators(urls.front().toLocalFile());
  return QFileInfo(path).isDir() ? path : QString();
}

void Tmainform::trackgridDragOver(QDragMoveEvent* event) {
  if (DroppedFolder(event->mimeData()).isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::LinkAction);
  event->accept();
}

void Tmainform::trackgridDragDrop(QDropEvent* event) {
  const QString folder = DroppedFolder(event->mimeData());
  if (folder.isEmpty()) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::LinkAction);
  event->accept();
  SetRoot(folder);
}

bool Tmainform::eventFilter(QObject* watched, QEvent* event) {
  if (watched == trackgrid || watched == trackgrid->viewport()) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        trackgridDragOver(static_cast<QDragMoveEvent*>(event));
        return true;
      case QEvent::Drop:
        trackgridDragDrop(static_cast<QDropEvent*>(event));
        return true;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void Tmainform::scanbuttonClick() {
  FAbortScan = false;
  filecheckcount = 0;
  trackgrid->SetRowCount(1);
  filescheckedlabel->setText("Files Checked: 0");
  currentfolderlabel->setText("Examining Folder: ");
  shownFolder_.clear();
  currentfilelabel->setText("Checking file: ");
  const TClosingGuard closing([this] {
    cancelscanbutton->hide();
    scanbutton->show();
    currentfolderlabel->setText("");
    currentfilelabel->setText("Finished scanning, any errors shown below");
    savebutton->setEnabled(trackgrid->RowCount() > 1);
    scanning_ = false;
    if (paintHeld_) {
      QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest),
                                  Qt::LowEventPriority);
    }
    // A close asked for during the scan takes effect now it is over.
    if (closeRequested_) QTimer::singleShot(0, this, &QWidget::close);
  });
  savebutton->setEnabled(false);
  cancelscanbutton->show();
  scanbutton->hide();
  scanning_ = true;
  scanned_ = {ToPath(FDir)};
  sincePaint_.start();
  ScanFolder(
      ToPath(FDir), ".WAV", recursecheckbox->isChecked(),
      [this](const std::filesystem::path& file) { CheckWavFile(file); },
      [this](const std::filesystem::path& folder) {
        ShowCurrentFolder(folder);
      },
      [this](bool& abort) { IsScanAborted(abort); },
      [this] { ProcessMessages(); }, folders_);
}

void Tmainform::cancelscanbuttonClick() { FAbortScan = true; }

void Tmainform::CheckWavFile(const std::filesystem::path& FileName) {
  // Files of one folder come one after another: its text is made once.
  auto folder = FolderPartOf(FileName);
  if (folder.empty() || folder != shownFolder_) {
    currentfolderlabel->setText("Examining folder: " + ToQString(folder));
    shownFolder_ = std::move(folder);
  }
  currentfilelabel->setText("Checked file: " + NameOf(FileName));
  TAudioInfo info;
  try {
    if (inspector_) {
      inspector_(info, FileName);
    } else {
      ReadAudioInfoIn(info, FileName, folders_.InnermostFolder().get());
    }
  } catch (const EWavFileError& error) {
    const int row = trackgrid->RowCount();
    trackgrid->SetRowCount(row + 1);
    trackgrid->SetCells(0, row, ToQString(info.fileName));
    trackgrid->SetNativePath(row, info.fileName);
    trackgrid->SetCells(1, row, QString::number(error.Pos()));
    trackgrid->SetCells(2, row, QString::fromUtf8(error.what()));
  }
  ++filecheckcount;
  filescheckedlabel->setText("Files Checked: " +
                             QString::number(filecheckcount));
}

void Tmainform::ShowCurrentFolder(const std::filesystem::path& Folder) {
  shownFolder_.clear();
  currentfolderlabel->setText("Examining folder: " + ToQString(Folder));
}

void Tmainform::IsScanAborted(bool& Abort) const { Abort = FAbortScan; }

void Tmainform::ProcessMessages() {
  // A repaint held back because it came too soon goes out once its time
  // has come, even when nothing else asks for one.
  if (paintHeld_ && sincePaint_.elapsed() >= kPaintIntervalMs)
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest),
                                Qt::LowEventPriority);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool Tmainform::event(QEvent* event) {
  // Repainting the labels and the grid for every file would cost more than
  // checking the file. Qt asks the window for one repaint of everything that
  // changed; during a scan that request is held back until a few hundredths
  // of a second have passed since the last repaint. Every control keeps its
  // updates on, so each repaint shows every control as it is now.
  if (event->type() == QEvent::UpdateRequest) {
    if (scanning_ && sincePaint_.elapsed() < kPaintIntervalMs) {
      paintHeld_ = true;
      return true;
    }
    paintHeld_ = false;
    sincePaint_.start();
  }
  return QWidget::event(event);
}

void Tmainform::closeEvent(QCloseEvent* event) {
  if (scanning_ || busy_) {
    closeRequested_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

int Tmainform::SelectedRow() const {
  const QList<QTableWidgetItem*> selected = trackgrid->selectedItems();
  return selected.isEmpty() ? 0 : selected.front()->row() + 1;
}

void Tmainform::ShowRowMenuFromKeyboard() {
  // Under the selected row where it is in view, else at the rows' corner.
  QWidget* rows = trackgrid->viewport();
  const int row = SelectedRow();
  const QRect cell =
      row > 0 ? trackgrid->visualItemRect(trackgrid->item(row - 1, 0))
              : QRect();
  ShowRowMenu(
      rows->mapToGlobal(cell.isValid() && rows->rect().contains(cell.center())
                            ? QPoint(cell.left() + 16, cell.bottom())
                            : QPoint(16, 16)));
}

void Tmainform::contextMenuEvent(QContextMenuEvent* event) {
  // Rows come and go during a scan, and one action runs at a time.
  if (scanning_ || busy_ || menuOpen_) return;
  if (event->reason() == QContextMenuEvent::Keyboard) {
    ShowRowMenuFromKeyboard();
    return;
  }
  QWidget* rows = trackgrid->viewport();
  const QPoint at = rows->mapFrom(this, event->pos());
  if (!rows->rect().contains(at)) {
    event->ignore();
    return;
  }
  // A right click selects the row under it, or nothing off the rows.
  if (QTableWidgetItem* item = trackgrid->itemAt(at)) {
    trackgrid->selectRow(item->row());
  } else {
    trackgrid->clearSelection();
  }
  ShowRowMenu(event->globalPos());
}

void Tmainform::keyPressEvent(QKeyEvent* event) {
  const bool menuKey = event->key() == Qt::Key_Menu && event->modifiers() == 0;
  const bool shiftF10 =
      event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier;
  if (!menuKey && !shiftF10) {
    QWidget::keyPressEvent(event);
    return;
  }
  ShowRowMenuFromKeyboard();
}

void Tmainform::ShowRowMenu(const QPoint& where) {
  if (scanning_ || busy_ || menuOpen_) return;
  const int row = SelectedRow();
  QMenu menu(this);
  menu.setObjectName("rowmenu");
  QAction* details = menu.addAction("&Details...");
  QAction* repair = menu.addAction("Make a &repaired copy...");
  QAction* show = menu.addAction("&Show in folder");
  menu.addSeparator();
  QAction* repairAll = menu.addAction("Make repaired copies of &all...");
  for (QAction* action : {details, repair, show}) action->setEnabled(row > 0);
  repairAll->setEnabled(trackgrid->RowCount() > 1);
  menuOpen_ = true;
  QAction* chosen = menu.exec(where);
  menuOpen_ = false;
  if (chosen == nullptr) return;
  busy_ = true;
  const TClosingGuard done([this] {
    busy_ = false;
    if (closeRequested_) QTimer::singleShot(0, this, &QWidget::close);
  });
  // The tree as the scan walked it, whatever happens to the window meanwhile.
  const TScannedTree tree = scanned_;
  if (chosen == details) {
    rowActions_.ShowDetails(trackgrid->NativePath(row));
  } else if (chosen == repair) {
    rowActions_.MakeRepairedCopy(trackgrid->NativePath(row), tree);
  } else if (chosen == show) {
    rowActions_.ShowInFolder(trackgrid->NativePath(row));
  } else if (chosen == repairAll) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < trackgrid->RowCount(); ++i) {
      files.push_back(trackgrid->NativePath(i));
    }
    rowActions_.MakeRepairedCopies(files, tree);
  }
}

void Tmainform::savebuttonClick() {
  QString target;
  if (!dialogs_.PickSaveFile(target)) return;
  const auto file = platform::CreateWritableFile(ToPath(target));
  const int rows = trackgrid->RowCount();
  for (int row = 1; row < rows; ++row) {
    file->Write(platform::NativeToUtf8(trackgrid->NativePath(row).native()) +
                "\r\n");
  }
}

}  // namespace brevolt::app
