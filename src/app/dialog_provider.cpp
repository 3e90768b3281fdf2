#include "app/dialog_provider.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/native_path.h"
#include "platform/file_manager.h"

namespace brevolt::app {
namespace {

// A progress dialog that stays up until the work is done: asking to stop
// (its button, Esc, its close box) only asks, since the item in hand is
// finished first; without a button it cannot be closed at all.
class TWorkDialog final : public QProgressDialog {
 public:
  TWorkDialog(QWidget* parent, bool cancellable)
      : QProgressDialog(parent), cancellable_(cancellable) {
    // QProgressDialog hides itself when cancelled; this one only notes it.
    // (QProgressDialog makes that connection by name; it is undone so.)
    disconnect(this, SIGNAL(canceled()), this, SLOT(cancel()));
    connect(this, &QProgressDialog::canceled, this, [this] { AskToStop(); });
    if (!cancellable) setCancelButton(nullptr);
  }

  [[nodiscard]] bool StopAsked() const { return stopAsked_; }

  void reject() override { AskToStop(); }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    AskToStop();
  }

 private:
  void AskToStop() {
    if (!cancellable_ || stopAsked_) return;
    stopAsked_ = true;
    setLabelText(labelText() + "\nStopping after this file...");
  }

  bool cancellable_;
  bool stopAsked_ = false;
};

class TQtProgress final : public TProgress {
 public:
  TQtProgress(QWidget* parent, const QString& title, int total,
              bool cancellable)
      : dialog_(parent, cancellable) {
    dialog_.setWindowTitle(title);
    // The window's own handlers must not run while the work goes on.
    dialog_.setWindowModality(Qt::ApplicationModal);
    dialog_.setMinimumDuration(0);
    dialog_.setAutoClose(false);
    dialog_.setAutoReset(false);
    dialog_.setMinimumWidth(480);
    // One item: its end is not known in advance, so the bar only moves.
    dialog_.setRange(0, total > 1 ? total : 0);
    dialog_.show();
  }

  bool Step(int done, const QString& text) override {
    if (dialog_.StopAsked()) return false;
    if (dialog_.maximum() > 0) dialog_.setValue(done);
    dialog_.setLabelText(text);
    QApplication::processEvents();
    return !dialog_.StopAsked();
  }

 private:
  TWorkDialog dialog_;
};

class TQtDialogProvider final : public TDialogProvider {
 public:
  explicit TQtDialogProvider(QWidget* parent) : parent_(parent) {}

  bool PickFolder(const QString& caption, QString& directory) override {
    const QString chosen =
        QFileDialog::getExistingDirectory(parent_, caption, directory);
    if (chosen.isEmpty()) return false;
    // Qt's dialogs give paths with "/"; the window keeps the system's form.
    directory = QDir::toNativeSeparators(chosen);
    return true;
  }

  // One type, "txt" added to a bare name, an existing file replaced without
  // asking, and the name box filled with the previous choice.
  bool PickSaveFile(QString& path) override {
    QFileDialog dialog(parent_);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter("Text File (*.txt)");
    dialog.setDefaultSuffix("txt");
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!lastChoice_.isEmpty()) dialog.selectFile(lastChoice_);
    if (dialog.exec() != QDialog::Accepted ||
        dialog.selectedFiles().isEmpty()) {
      return false;
    }
    lastChoice_ = dialog.selectedFiles().front();
    path = QDir::toNativeSeparators(lastChoice_);
    return true;
  }

  void OpenUrl(const QString& address) override {
    QDesktopServices::openUrl(QUrl(address));
  }

  void ShowMessage(const QString& text) override {
    QMessageBox box(QMessageBox::Information, QString(), text, QMessageBox::Ok,
                    parent_);
    // The text may hold what a web server sent, never markup to render.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }

  void ShowText(const QString& title, const QString& text) override {
    QDialog dialog(parent_);
    dialog.setObjectName("textdialog");
    dialog.setWindowTitle(title);
    auto* view = new QPlainTextEdit(text, &dialog);
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    QPushButton* copy =
        buttons->addButton("&Copy", QDialogButtonBox::ActionRole);
    QObject::connect(copy, &QPushButton::clicked, &dialog,
                     [text] { QApplication::clipboard()->setText(text); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog,
                     &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(view);
    layout->addWidget(buttons);
    // As tall as the text, within bounds, so that one line is not lost in
    // an empty window.
    const int lines = static_cast<int>(text.count('\n')) + 1;
    const int lineHeight = view->fontMetrics().lineSpacing();
    dialog.resize(760, std::clamp(lines * lineHeight + 110, 150, 460));
    dialog.exec();
  }

  void ShowInFolder(const std::filesystem::path& file) override {
    if (platform::ShowInFileManager(file)) return;
    // No file manager answered: the folder, opened as the desktop opens
    // one, without the file selected; failing that, where it is.
    const QString folder = QFileInfo(ToQString(file)).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
      ShowMessage("No file manager could be opened. The file is in " +
                  QDir::toNativeSeparators(folder) + ".");
    }
  }

  std::unique_ptr<TProgress> StartProgress(const QString& title, int total,
                                           bool cancellable) override {
    return std::make_unique<TQtProgress>(parent_, title, total, cancellable);
  }

 private:
  QWidget* parent_;
  QString lastChoice_;
};

// Work that goes on until it is done.
class TNoProgress final : public TProgress {
 public:
  bool Step(int /*done*/, const QString& /*text*/) override { return true; }
};

}  // namespace

void TDialogProvider::ShowText(const QString& title, const QString& text) {
  ShowMessage(title + "\n\n" + text);
}

void TDialogProvider::ShowInFolder(const std::filesystem::path& file) {
  OpenUrl(QUrl::fromLocalFile(QFileInfo(ToQString(file)).absolutePath())
              .toString());
}

std::unique_ptr<TProgress> TDialogProvider::StartProgress(
    const QString& /*title*/, int /*total*/, bool /*cancellable*/) {
  return std::make_unique<TNoProgress>();
}

std::unique_ptr<TDialogProvider> MakeQtDialogProvider(QWidget* parent) {
  return std::make_unique<TQtDialogProvider>(parent);
}

bool BrowseForFolder(TDialogProvider& dialogs, const QString& Caption,
                     QString& Directory) {
  return dialogs.PickFolder(Caption, Directory);
}

void OpenHomePage(TDialogProvider& dialogs, const QString& address) {
  dialogs.OpenUrl(address);
}

}  // namespace brevolt::app
