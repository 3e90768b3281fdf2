// The window on what only Windows has: paths with "\" and drive letters
// where Qt hands out "/", files locked by a writer, UTF-16 names, and the
// hidden and system attributes.
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "app/dialog_provider.h"
#include "app/form_driver.h"
#include "support/temp_dir.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

using namespace brevolt;
using namespace brevolt::app;
using namespace brevolt::test;

namespace {

// Answers the next Qt file dialog that opens: `fill` fills it in, and it is
// closed as accepted without the checks of its own OK button, as the
// system's dialog would close. A message box that opens meanwhile is logged
// and closed, so that a test fails instead of waiting for it.
void AnswerNextFileDialog(std::function<void(QFileDialog*)> fill) {
  auto* poll = new QTimer;
  poll->setInterval(20);
  QObject::connect(poll, &QTimer::timeout, [poll, fill = std::move(fill)] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (!widget->isVisible()) continue;
      if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        qWarning("unexpected message box: %s", qPrintable(box->text()));
        box->done(0);
        continue;
      }
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (dialog == nullptr) continue;
      poll->stop();
      poll->deleteLater();
      // The dialog reads folders in a thread of its own and may change its
      // selection when they arrive: filled in again once they are in.
      fill(dialog);
      if (auto* model = dialog->findChild<QFileSystemModel*>()) {
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        loaded.wait(3000);
      }
      QTest::qWait(100);
      fill(dialog);
      static_cast<QDialog*>(dialog)->done(QDialog::Accepted);
      return;
    }
  });
  poll->start();
}

// Qt's own folder picker with the fake's other dialogs: the save dialog,
// driven the same way, is not reliable in a Wine prefix's first run.
class TQtFolderPicker final : public TDialogProvider {
 public:
  explicit TQtFolderPicker(FakeDialogs& others)
      : qt_(MakeQtDialogProvider(nullptr)), others_(others) {}
  bool PickFolder(const QString& caption, QString& directory) override {
    return qt_->PickFolder(caption, directory);
  }
  bool PickSaveFile(QString& path) override {
    return others_.PickSaveFile(path);
  }
  void OpenUrl(const QString& address) override { others_.OpenUrl(address); }
  void ShowMessage(const QString& text) override { others_.ShowMessage(text); }

 private:
  std::unique_ptr<TDialogProvider> qt_;
  FakeDialogs& others_;
};

bool AddAttribute(const std::filesystem::path& path, DWORD attribute) {
  const DWORD now = ::GetFileAttributesW(path.c_str());
  if (now == INVALID_FILE_ATTRIBUTES) return false;
  ::SetFileAttributesW(path.c_str(), now | attribute);
  return (::GetFileAttributesW(path.c_str()) & attribute) != 0;
}

std::string CrLfLines(const std::vector<std::filesystem::path>& paths) {
  std::string text;
  for (const auto& path : paths)
    text += platform::NativeToUtf8(path.native()) + "\r\n";
  return text;
}

}  // namespace

class MainformWin32Test : public QObject, test::TFormDriver {
  Q_OBJECT

 private slots:
  void init() { Reset(); }
  void cleanup() { form_.reset(); }

  // Qt's dialogs and drops give "C:/Takes"; the label, the rows and the
  // exported list show "C:\Takes", as the walker builds the paths from the
  // root. The folder picker is Qt's own here.
  void nativePathsEverywhere_data() {
    QTest::addColumn<bool>("picker");
    QTest::newRow("folder picker") << true;
    QTest::newRow("drop") << false;
  }
  void nativePathsEverywhere() {
    QFETCH(bool, picker);
    TempDir dir;
    const auto root = dir.MakeDir("Takes");
    dir.Write("Takes/a.wav", Broken());
    dir.Write("Takes/sub/b.wav", "tiny");
    const auto target = dir.path() / "list.txt";
    const QString slashRoot = QDir::fromNativeSeparators(Q(root));
    QVERIFY(slashRoot.contains('/') && !slashRoot.contains('\\'));

    TQtFolderPicker qtPicker(dialogs_);
    if (picker) {
      form_ = std::make_unique<Tmainform>(
          qtPicker, Tmainform::TAddresses{"http://home.test/", ""});
      form_->show();
      QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
      AnswerNextFileDialog(
          [&](QFileDialog* dialog) { dialog->selectFile(slashRoot); });
      Click("selectfolderbutton");
    } else {
      MakeForm();
      QMimeData data;
      data.setUrls({QUrl::fromLocalFile(slashRoot)});
      QVERIFY(DragAndDrop(
          form_.get(), Grid()->viewport()->mapTo(form_.get(), QPoint(40, 40)),
          data));
    }
    QCOMPARE(form_->Dir(), Q(root));
    QCOMPARE(Text("folderlabel"), "Root folder: " + Q(root));

    Click("scanbutton");
    QCOMPARE(Rows(),
             (QStringList{Q(root / "a.wav") + "|12|No \"WAVE\" ID",
                          Q(root / "sub" / "b.wav") + "|0|File too small"}));

    dialogs_.saveAnswers.push_back(Q(target));
    Click("savebutton");
    QCOMPARE(ReadBytes(target),
             CrLfLines({root / "a.wav", root / "sub" / "b.wav"}));
  }

  // A drive's root as the root folder: its files are "C:\a.wav", its label
  // "C:\", never "C:" (the drive's current folder) or "C:\\". The file is
  // made in C:\ itself, which only an administrator (or Wine) may write.
  void driveRootAsTheRoot() {
    const std::filesystem::path root = L"C:\\";
    const auto name =
        "brevolt-root-test-" + std::to_string(::GetCurrentProcessId()) + ".wav";
    const auto file = root / name;
    const std::string bytes = Broken();
    if (!std::ofstream(file, std::ios::binary)
             .write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
      QSKIP("C:\\ is not writable here");
    QStringList seen;
    MakeForm([&](TAudioInfo& info, const std::filesystem::path& path) {
      if (path == file) seen << Text("currentfolderlabel");
      ReadAudioInfo(info, path);
    });
    Find<QCheckBox>("recursecheckbox")->setChecked(false);
    ChooseRoot(root);
    Click("scanbutton");
    std::filesystem::remove(file);
    QCOMPARE(Text("folderlabel"), QString("Root folder: C:\\"));
    QCOMPARE(seen, QStringList{"Examining folder: C:\\"});
    const QString row =
        "C:\\" + QString::fromStdString(name) + "|12|No \"WAVE\" ID";
    QVERIFY2(Rows().contains(row), qPrintable(Rows().join('\n')));
  }

  void labelsForFoldersAndRoots() {
    MakeForm();
    form_->ShowCurrentFolder(L"C:\\Takes\\");
    QCOMPARE(Text("currentfolderlabel"),
             QString("Examining folder: C:\\Takes\\"));
    form_->CheckWavFile(L"C:\\no-such-file-here.wav");
    QCOMPARE(Text("currentfolderlabel"), QString("Examining folder: C:\\"));
    QCOMPARE(Text("currentfilelabel"),
             QString("Checked file: no-such-file-here.wav"));
    QCOMPARE(Rows(),
             QStringList{"C:\\no-such-file-here.wav|0|File doesn't exist"});
  }

  // A file another program holds open for writing cannot be read safely:
  // the scan ends with the open error box, and the rows found before stay.
  void fileHeldOpenForWritingEndsTheScan() {
    TempDir dir;
    for (int i = 0; i < 5; ++i) dir.Write(NumberedWav(i), Broken());
    const auto order = WalkOrder(dir.path(), true);
    QCOMPARE(order.size(), size_t{5});
    const HANDLE writer = ::CreateFileW(order[2].c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(writer != INVALID_HANDLE_VALUE);
    MakeForm();
    ChooseRoot(dir.path());
    Click("scanbutton");
    ::CloseHandle(writer);
    QCOMPARE(errors_.size(), 1);
    const QString opening = "Cannot open file \"" + Q(order[2]) + "\". ";
    QVERIFY2(errors_.front().startsWith(opening), qPrintable(errors_.front()));
    QVERIFY(errors_.front().size() > opening.size() + 1);
    QVERIFY(errors_.front().endsWith('.'));
    QCOMPARE(Rows(), (QStringList{Q(order[0]) + "|12|No \"WAVE\" ID",
                                  Q(order[1]) + "|12|No \"WAVE\" ID"}));
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 2"));
    QCOMPARE(Text("currentfilelabel"),
             QString("Finished scanning, any errors shown below"));
    QVERIFY(Find<QPushButton>("scanbutton")->isVisible());
  }

  // The list is UTF-8 without a byte-order mark, each line ended by CR LF,
  // whatever the ANSI code page; an existing longer file is replaced.
  void exportIsUtf8WithCrLf() {
    TempDir dir;
    const auto named = dir.Write(L"\u00E9t\u00E9 \u65E5\u672C.wav", "tiny");
    dir.Write("plain.wav", Broken());
    MakeForm();
    ChooseRoot(dir.path());
    Click("scanbutton");
    const auto order = WalkOrder(dir.path(), true);
    QCOMPARE(Rows().size(), 2);
    QVERIFY(Q(named).endsWith(
        QString::fromWCharArray(L"\\\u00E9t\u00E9 \u65E5\u672C.wav")));
    QVERIFY(QStringList({Grid()->Cells(0, 1), Grid()->Cells(0, 2)})
                .contains(Q(named)));
    const auto target = dir.Write("list.txt", std::string(4000, 'x'));
    dialogs_.saveAnswers.push_back(Q(target));
    Click("savebutton");
    const std::string bytes = ReadBytes(target);
    QCOMPARE(bytes, CrLfLines(order));
    QVERIFY(bytes.rfind("\xEF\xBB\xBF", 0) == std::string::npos);
    QVERIFY(
        bytes.find("\\\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.wav\r\n") !=
        std::string::npos);
    QVERIFY(errors_.isEmpty());
  }

  void exportCreateError() {
    TempDir dir;
    dir.Write("bad.wav", "bad");
    MakeForm();
    ChooseRoot(dir.path());
    Click("scanbutton");
    const QString target = Q(dir.path() / "missing" / "list.txt");
    dialogs_.saveAnswers.push_back(target);
    Click("savebutton");
    QCOMPARE(errors_.size(), 1);
    const QString opening = "Cannot create file \"" + target + "\". ";
    QVERIFY2(errors_.front().startsWith(opening), qPrintable(errors_.front()));
    QVERIFY(errors_.front().size() > opening.size() + 1);
    QCOMPARE(Grid()->RowCount(), 2);
  }

  // Files and folders marked hidden or system are passed over.
  void hiddenAndSystemAreNotInspected() {
    TempDir dir;
    const auto plain = dir.Write("plain.wav", "tiny");
    const auto inPlainFolder =
        dir.Write(std::filesystem::path("open") / "in.wav", "tiny");
    const std::vector<std::pair<std::filesystem::path, DWORD>> marked = {
        {dir.Write("hidden.wav", "tiny"), FILE_ATTRIBUTE_HIDDEN},
        {dir.Write("system.wav", "tiny"), FILE_ATTRIBUTE_SYSTEM},
        {dir.MakeDir("hiddenfolder"), FILE_ATTRIBUTE_HIDDEN},
        {dir.MakeDir("systemfolder"), FILE_ATTRIBUTE_SYSTEM}};
    dir.Write("hiddenfolder/in.wav", "tiny");
    dir.Write("systemfolder/in.wav", "tiny");
    for (const auto& [path, attribute] : marked) {
      if (!AddAttribute(path, attribute)) {
        QSKIP(qPrintable("the file system keeps no attribute for " + Q(path)));
      }
    }
    QStringList inspected;
    MakeForm([&](TAudioInfo& info, const std::filesystem::path& path) {
      inspected << Q(path);
      ReadAudioInfo(info, path);
    });
    ChooseRoot(dir.path());
    Click("scanbutton");
    inspected.sort();
    QStringList expected{Q(plain), Q(inPlainFolder)};
    expected.sort();
    QCOMPARE(inspected, expected);
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 2"));
  }
};

int main(int argc, char** argv) {
  TBrevoltApplication app(argc, argv);
  ApplyStyleBook(app);
  MainformWin32Test test;
  return QTest::qExec(&test, argc, argv);
}

#include "mainform_win32_test.moc"
