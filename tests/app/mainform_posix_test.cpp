// The window on what only POSIX systems have: permissions that even a
// folder's owner cannot read past, root paths with "/", and names that are
// not valid UTF-8.
#include <unistd.h>

#include <QProcess>
#include <algorithm>

#include "app/form_driver.h"
#include "support/temp_dir.h"

using namespace brevolt;
using namespace brevolt::app;
using namespace brevolt::test;

namespace {

// Drives the main window through the shared form driver on cases only POSIX systems produce:
// labels for files at the root "/", a file whose permissions stop a scan, and saved lists whose
// names hold bytes that are not valid UTF-8. Each slot builds the form, picks a root, clicks
// buttons by object name and reads labels, grid rows and the driver's collected error texts. init
// calls Reset before each slot and cleanup drops the form after it. When the process runs as root,
// the permission test reruns this same binary as another user through setpriv.
void MakeUnreadableTree(const std::filesystem::path& root) {
  for (int i = 0; i < 6; ++i) {
    std::ofstream(root / ("f" + std::to_string(i) + ".wav"), std::ios::binary)
        << Broken();
  }
  // The locked file holds a valid WAV, so the only thing that can stop it is the missing
  // permission, which perms::none takes away even from its owner.
  std::ofstream(root / "locked.wav", std::ios::binary) << ValidWav();
  std::filesystem::permissions(root / "locked.wav",
                               std::filesystem::perms::none);
}

}  // namespace

class MainformPosixTest : public QObject, test::TFormDriver {
  Q_OBJECT

 private slots:
  void init() { Reset(); }
  void cleanup() { form_.reset(); }

  void labelsForFoldersAndRoots() {
    MakeForm();
    form_->ShowCurrentFolder("/takes/");
    QCOMPARE(Text("currentfolderlabel"), QString("Examining folder: /takes/"));
    form_->CheckWavFile("/a.wav");
    QCOMPARE(Text("currentfolderlabel"), QString("Examining folder: /"));
    QCOMPARE(Text("currentfilelabel"), QString("Checked file: a.wav"));
    // The path is never created, so its row reports position 0 and the missing file.
    QCOMPARE(Rows(), QStringList{"/a.wav|0|File doesn't exist"});
  }

  // A file the user may not read ends the scan with an error box, and the
  // rows found before it stay. Root reads everything, so as root the test
  // runs again as nobody, in a child process.
  void unreadableFileEndsTheScan() {
    const QByteArray childTree = qgetenv("BREVOLT_CHILD_TREE");
    // Only root reruns; a test already running as another user, or inside the child, goes straight
    // to the checks below.
    if (childTree.isEmpty() && ::geteuid() == 0) {
      test::TempDir dir;
      // Opening the folder to all lets the unprivileged child enter it and read the damaged files,
      // leaving only locked.wav out of its reach.
      std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
      MakeUnreadableTree(dir.path());
      QProcess child;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert("BREVOLT_CHILD_TREE", Q(dir.path()));
      env.insert("QT_QPA_PLATFORM", "offscreen");
      child.setProcessEnvironment(env);
      // Naming this slot after the binary makes qExec in the child run it alone.
      child.start("setpriv",
                  {"--reuid=65534", "--regid=65534", "--clear-groups",
                   QCoreApplication::applicationFilePath(),
                   "unreadableFileEndsTheScan"});
      QVERIFY(child.waitForFinished(60000));
      if (child.exitCode() == 127 || child.error() == QProcess::FailedToStart) {
        QSKIP("cannot run the tests as an unprivileged user");
      }
      QVERIFY2(child.exitCode() == 0,
               child.readAllStandardOutput().constData());
      return;
    }
    test::TempDir own;
    const std::filesystem::path root =
        childTree.isEmpty() ? own.path()
                            : std::filesystem::path(childTree.toStdString());
    if (childTree.isEmpty()) MakeUnreadableTree(root);
    MakeForm();
    ChooseRoot(root);
    Click("scanbutton");
    const auto order = WalkOrder(root, true);
    const auto locked =
        std::find(order.begin(), order.end(), root / "locked.wav");
    QVERIFY(locked != order.end());
    // The count comes from the walk order, not a fixed guess: if locked.wav is visited third,
    // before is 2, giving the header plus 2 rows and "Files Checked: 2".
    const auto before = static_cast<int>(locked - order.begin());
    QCOMPARE(errors_,
             QStringList{"Cannot open file \"" + Q(root / "locked.wav") +
                         "\". Permission denied."});
    QCOMPARE(Grid()->RowCount(),
             1 + before);  // every file before it is damaged
    QCOMPARE(Text("filescheckedlabel"),
             "Files Checked: " + QString::number(before));
    QVERIFY(Find<QPushButton>("scanbutton")->isVisible());
  }

  void exportWritesThePathsExactly() {
    test::TempDir dir;
    dir.Write("caf\xC3\xA9.wav", "bad");
    dir.Write("odd\xFF.wav", "bad");
    MakeForm();
    ChooseRoot(dir.path());
    Click("scanbutton");
    QCOMPARE(Grid()->RowCount(), 3);
    // Filling the target with 4000 bytes first shows that saving replaces the old content instead
    // of writing over its start.
    const auto target = dir.Write("list.txt", std::string(4000, 'x'));
    dialogs_.saveAnswers.push_back(Q(target));
    Click("savebutton");
    std::string expected;
    // Both .wav files are damaged, so the walk order of the scanned files is the expected list,
    // each path's raw bytes ended by CR LF.
    for (const auto& file : WalkOrder(dir.path(), true))
      expected += file.string() + "\r\n";
    QCOMPARE(ReadBytes(target), expected);
    QVERIFY(expected.find("caf\xC3\xA9.wav\r\n") != std::string::npos);
    QVERIFY(expected.find("odd\xFF.wav\r\n") != std::string::npos);
    QVERIFY(Find<QPushButton>("savebutton")->isEnabled());
    QCOMPARE(Grid()->RowCount(), 3);

    dialogs_.saveAnswers.push_back(std::nullopt);  // cancelled: nothing happens
    Click("savebutton");
    QCOMPARE(ReadBytes(target), expected);
    QVERIFY(errors_.isEmpty());
  }

  void exportCreateError() {
    test::TempDir dir;
    dir.Write("bad.wav", "bad");
    MakeForm();
    ChooseRoot(dir.path());
    Click("scanbutton");
    const QString target = Q(dir.path() / "missing" / "list.txt");
    dialogs_.saveAnswers.push_back(target);
    Click("savebutton");
    QCOMPARE(errors_, QStringList{"Cannot create file \"" + target +
                                  "\". No such file or directory."});
    QCOMPARE(Grid()->RowCount(), 2);
  }
};

int main(int argc, char** argv) {
  TBrevoltApplication app(argc, argv);
  ApplyStyleBook(app);
  MainformPosixTest test;
  // Passing argv on lets a slot name given on the command line, as the root run above does, select
  // that single test.
  return QTest::qExec(&test, argc, argv);
}

#include "mainform_posix_test.moc"
