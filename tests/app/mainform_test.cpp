// The window driven as a user would: clicks, drops and dialogs answered by
// a fake provider, with real folder trees on disk.
// What the system adds or forbids is in mainform_posix_test.cpp and
// mainform_win32_test.cpp.
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTimer>
#include <QUrl>
#include <array>

#include "app/form_driver.h"
#include "brevolt/errors.h"
#include "support/temp_dir.h"

using namespace brevolt;
using namespace brevolt::app;
using namespace brevolt::test;

namespace {

// Calls back with the watched object whenever it is painted.
class TPaintRecorder final : public QObject {
 public:
  // Drives the main window the way a user would, through the shared form driver: each slot builds
  // the form, answers its folder and save dialogs from the queues in dialogs_, clicks buttons by
  // object name and then reads labels, grid cells and the error texts gathered in errors_.
  // MakeForm can take an inspector that runs for each file just before ReadAudioInfo, so a test
  // can watch labels, throw, close the window or post clicks at an exact moment of a scan. init
  // calls Reset before every slot and cleanup drops the form. TPaintRecorder is an event filter
  // that reports each paint of the labels it is installed on.
  explicit TPaintRecorder(std::function<void(QObject*)> painted)
      : painted_(std::move(painted)) {}
  // Returning false lets the paint go ahead; the recorder only watches.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted_(watched);
    return false;
  }

 private:
  std::function<void(QObject*)> painted_;
};

}  // namespace

class MainformTest : public QObject, test::TFormDriver {
  Q_OBJECT

 private slots:
  void init() { Reset(); }
  void cleanup() { form_.reset(); }

  void startUpState() {
    MakeForm();
    QCOMPARE(form_->windowTitle(), QString("Brevolt : Version 2.1.1"));
    QCOMPARE(form_->size(), QSize(1000, 600));
    // Equal minimum and maximum sizes make the window impossible to resize.
    QCOMPARE(form_->minimumSize(), form_->maximumSize());
    QVERIFY(!(form_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(form_->windowFlags() & Qt::WindowMinimizeButtonHint);
    QCOMPARE(form_->palette().color(QPalette::Window).rgba(), 0xFF393939U);
    // Cells takes the column first and the row second, so (1, 0) is the second cell of the header
    // row, the only row before a scan.
    QCOMPARE(Grid()->RowCount(), 1);
    QCOMPARE(Grid()->Cells(0, 0), QString("Filename"));
    QCOMPARE(Grid()->Cells(1, 0), QString("Position"));
    QCOMPARE(Grid()->Cells(2, 0), QString("Fail reason"));
    // Scan stays disabled until a root folder is chosen, and save until a scan has found rows.
    QVERIFY(!Find<QPushButton>("scanbutton")->isEnabled());
    QVERIFY(!Find<QPushButton>("savebutton")->isEnabled());
    QVERIFY(Find<QPushButton>("cancelscanbutton")->isHidden());
    QVERIFY(Find<QCheckBox>("recursecheckbox")->isChecked());
    for (const char* label : {"folderlabel", "currentfolderlabel",
                              "currentfilelabel", "filescheckedlabel"}) {
      QCOMPARE(Text(label), QString());
    }
    QCOMPARE(Find<QPushButton>("versionbutton")->text(), QString());
    // No direct child takes focus, which keysActivateNothing relies on.
    for (QWidget* child :
         form_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      QCOMPARE(child->focusPolicy(), Qt::NoFocus);
    }
  }

  void controlsInPlace_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::newRow("selectfolderbutton")
        << "selectfolderbutton" << QRect(8, 10, 225, 26)
        << "Select folder to scan WAVs...";
    QTest::newRow("scanbutton")
        << "scanbutton" << QRect(8, 42, 225, 26) << "Start Scan";
    // The cancel button sits where the scan button is, but is 22 pixels high; it is hidden until a
    // scan runs.
    QTest::newRow("cancelscanbutton")
        << "cancelscanbutton" << QRect(8, 42, 225, 22) << "Cancel scan";
    QTest::newRow("savebutton") << "savebutton" << QRect(8, 74, 225, 26)
                                << "Save text list of corrupt WAV files...";
    QTest::newRow("recursecheckbox")
        << "recursecheckbox" << QRect(8, 108, 224, 19)
        << "Descend through sub-folders";
    QTest::newRow("folderlabel")
        << "folderlabel" << QRect(240, 12, 545, 17) << "";
    QTest::newRow("currentfolderlabel")
        << "currentfolderlabel" << QRect(240, 44, 545, 53) << "";
    QTest::newRow("currentfilelabel")
        << "currentfilelabel" << QRect(240, 111, 545, 17) << "";
    QTest::newRow("filescheckedlabel")
        << "filescheckedlabel" << QRect(240, 135, 137, 17) << "";
    QTest::newRow("trackgrid") << "trackgrid" << QRect(8, 160, 985, 406) << "";
    QTest::newRow("versionbutton")
        << "versionbutton" << QRect(8, 572, 265, 22) << "";
    QTest::newRow("Label6") << "Label6" << QRect(860, 574, 120, 17)
                            << QString::fromUtf8("\u00A9 2026 Brevolt");
  }
  // Buttons are checked through text(), other controls through their "text" property; the grid has
  // no such property and is checked by geometry only.
  void controlsInPlace() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    MakeForm();
    QWidget* control = form_->findChild<QWidget*>(name);
    QVERIFY(control != nullptr);
    QCOMPARE(control->geometry(), geometry);
    if (auto* button = qobject_cast<QAbstractButton*>(control))
      QCOMPARE(button->text(), text);
    if (!qobject_cast<QAbstractButton*>(control) && name != "trackgrid") {
      QCOMPARE(control->property("text").toString(), text);
    }
  }

  void gridAdapter() {
    MakeForm();
    TTrackGrid* grid = Grid();
    // SetCells(0, 2, "b") writes column 0 of row 2, the last of three rows.
    grid->SetRowCount(3);
    grid->SetCells(0, 2, "b");
    QCOMPARE(grid->RowCount(), 3);
    QCOMPARE(grid->Cells(0, 2), QString("b"));
    QCOMPARE(grid->Cells(0, 1), QString());
    // Reading past the last row or column gives an empty text instead of failing.
    QCOMPARE(grid->Cells(0, 3), QString());  // beyond the last row
    QCOMPARE(grid->Cells(5, 1), QString());
    // Shrinking to one row drops the data rows but keeps the header.
    grid->SetRowCount(1);
    QCOMPARE(grid->RowCount(), 1);
    QCOMPARE(grid->Cells(0, 0), QString("Filename"));
    QCOMPARE(grid->columnWidth(1), 75);
    QCOMPARE(grid->columnWidth(2), 200);
    // Columns 1 and 2 are fixed at 75 and 200, and column 0 takes what is left: a viewport 983
    // pixels wide gives it 708.
    QCOMPARE(grid->columnWidth(0), grid->viewport()->width() - 275);
  }

  void pickerAnswers() {
    MakeForm();
    // A nullopt answer is the user cancelling the folder picker.
    dialogs_.folderAnswers.push_back(std::nullopt);
    Click("selectfolderbutton");
    QVERIFY(!Find<QPushButton>("scanbutton")->isEnabled());
    // pickerStarts holds the title and the start folder joined by "|"; with no root chosen yet the
    // start folder is empty.
    QCOMPARE(dialogs_.pickerStarts.back(), QString("Select WAV folder|"));

    ChooseRoot("/some/root");
    QCOMPARE(Text("folderlabel"), QString("Root folder: /some/root"));
    QVERIFY(Find<QPushButton>("scanbutton")->isEnabled());

    // The picker then opens at the current root, and cancelling keeps that root and its label.
    dialogs_.folderAnswers.push_back(std::nullopt);
    Click("selectfolderbutton");
    QCOMPARE(dialogs_.pickerStarts.back(),
             QString("Select WAV folder|/some/root"));
    QCOMPARE(form_->Dir(), QString("/some/root"));
    QCOMPARE(Text("folderlabel"), QString("Root folder: /some/root"));
  }

  void scanOfATree() {
    test::TempDir dir;
    dir.Write("a.wav", test::ValidWav());
    dir.Write("b.WAV", Broken());
    dir.Write("sub/c.Wav", "tiny");
    dir.Write("sub/d.wave", "not looked at");
    dir.Write(".hidden.wav", "hidden");
    // Folders without a .wav file between files of the root: walking one
    // changes the folder label, and the root's next file must set it back.
    for (const char* name : {"e.wav", "f.wav", "g.wav", "h.wav"})
      dir.Write(name, test::ValidWav());
    for (const char* name : {"n1/notes.txt", "n2/notes.txt", "n3/notes.txt"})
      dir.Write(name, "notes");
    QStringList seen;  // label texts while each file is inspected
    // The inspector records the labels as they stand while each file is inspected, so the count
    // shown is the number of files already finished.
    MakeForm([&](TAudioInfo& info, const std::filesystem::path& path) {
      seen << Text("currentfolderlabel") + "|" + Text("currentfilelabel") +
                  "|" + Text("filescheckedlabel");
      ReadAudioInfo(info, path);
    });
    ChooseRoot(dir.path());
    Click("scanbutton");

    QStringList expectedRows;
    QStringList expectedSeen;
    int count = 0;
    // The expected order comes from WalkOrder, so the test does not depend on how the system lists
    // a folder; the running count is 0 at the first file, 1 at the second, and so on.
    for (const auto& file : WalkOrder(dir.path(), true)) {
      expectedSeen << "Examining folder: " + Q(file.parent_path()) +
                          "|Checked file: " + Q(file.filename()) +
                          "|Files Checked: " + QString::number(count++);
      // Extensions match in any case, so b.WAV and c.Wav get rows, while d.wave, ending otherwise,
      // gets none.
      if (file.filename() == "b.WAV")
        expectedRows << Q(file) + "|12|No \"WAVE\" ID";
      if (file.filename() == "c.Wav")
        expectedRows << Q(file) + "|0|File too small";
    }
    QCOMPARE(seen, expectedSeen);
    QCOMPARE(Rows(), expectedRows);
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 7"));
    // A finished scan clears the folder label and puts a closing message in the file label.
    QCOMPARE(Text("currentfolderlabel"), QString());
    QCOMPARE(Text("currentfilelabel"),
             QString("Finished scanning, any errors shown below"));
    QVERIFY(Find<QPushButton>("savebutton")->isEnabled());
    QVERIFY(Find<QPushButton>("scanbutton")->isVisible());
    QVERIFY(Find<QPushButton>("cancelscanbutton")->isHidden());
  }

  // What the screen shows during a scan of fast files. After a file slow
  // enough for the next pause to paint, each progress label must have painted
  // its text of that moment, and the window's image must still hold the
  // labels and the rows a few files later.
  void progressPaintsDuringAScan() {
    test::TempDir dir;
    for (int i = 0; i < 240; ++i)
      dir.Write("t/f" + std::to_string(1000 + i) + ".wav", "tiny");
    const std::array<const char*, 3> labels = {
        "currentfolderlabel", "currentfilelabel", "filescheckedlabel"};
    QMap<QString, QString> painted;  // label name: text at its last paint
    TPaintRecorder recorder([&](QObject* label) {
      painted[label->objectName()] = label->property("text").toString();
    });
    int inspected = 0;
    QMap<QString, QString> expected;
    QStringList faults;
    MakeForm([&](TAudioInfo& info, const std::filesystem::path& path) {
      ++inspected;
      // A few fast files after the slow one paint nothing; the window must
      // still show what the last paint put there.
      if (inspected > 40 && inspected % 40 == 4) {
        const QImage shown =
            form_->screen()->grabWindow(form_->winId()).toImage();
        const QWidget* rows = Grid()->viewport();
        const QRect rowsArea(rows->mapTo(form_.get(), QPoint(0, 0)),
                             rows->size());
        if (!HasText(shown, rowsArea)) faults << "no rows shown";
        for (const char* name : labels) {
          if (painted.value(name) != expected.value(name)) {
            faults << QString(name) + " painted " + painted.value(name);
          }
          if (!HasText(shown, Find<QWidget>(name)->geometry()))
            faults << QString(name) + " shows nothing";
        }
      }
      // Every fortieth file is made slow, and the texts the labels show now are what they must
      // have painted once it ends.
      if (inspected % 40 == 0) {
        for (const char* name : labels) expected[name] = Text(name);
        // While the fortieth file is inspected the label still shows 39, so the expected text is
        // set ahead to 40, the count after this file.
        expected["filescheckedlabel"] =
            "Files Checked: " + QString::number(inspected);
        QTest::qSleep(60);  // long enough for the next pause to paint
      }
      ReadAudioInfo(info, path);
    });
    // The filter goes on after MakeForm because the labels exist only from then on.
    for (const char* name : labels)
      Find<QWidget>(name)->installEventFilter(&recorder);
    ChooseRoot(dir.path());
    Click("scanbutton");
    QCOMPARE(faults, QStringList());
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 240"));
  }

  // A path too long for its place keeps its start and its end, the file's
  // name, in view: two paths that differ only at one end look different. A
  // wrapping label shows whole lines only.
  void longPathsKeepBothEnds_data() {
    QTest::addColumn<QString>("control");
    QTest::newRow("folderlabel") << "folderlabel";
    QTest::newRow("currentfolderlabel") << "currentfolderlabel";
    QTest::newRow("currentfilelabel") << "currentfilelabel";
    QTest::newRow("trackgrid") << "trackgrid";
  }
  void longPathsKeepBothEnds() {
    QFETCH(QString, control);
    MakeForm();
    // The grid needs a data row for the path to go in.
    Grid()->SetRowCount(2);
    QWidget* widget = Find<QWidget>(control.toLatin1().constData());
    const auto shown = [&](const QString& text) {
      if (widget == Grid()) {
        Grid()->SetCells(0, 1, text);
        const QRect cell = Grid()->visualRect(Grid()->model()->index(0, 0));
        return Grid()->viewport()->grab(cell).toImage();
      }
      widget->setProperty("text", text);
      return widget->grab().toImage();
    };
    // The middle part is long enough to overflow any of the controls, so only text kept from both
    // ends can tell the three paths apart.
    const QString middle = QString("/session-2024").repeated(40);
    const QImage path = shown("/takes" + middle + "/take-01.wav");
    // A path that differs only in the file name must look different, so the end is kept in view.
    QVERIFY(path != shown("/takes" + middle + "/take-02.wav"));
    // A path that differs only near its start must look different too, so the start is kept as
    // well.
    QVERIFY(path != shown("/tapes" + middle + "/take-01.wav"));
    if (control == "currentfolderlabel") {
      const int lineSpacing = widget->fontMetrics().lineSpacing();
      const int wholeLines = widget->height() / lineSpacing;
      QVERIFY(HasText(path, {0, 0, path.width(), lineSpacing}));
      // The strip below the last whole line must be blank: a label 53 pixels high with 16-pixel
      // lines shows 3 lines and leaves pixels 48 to 52 empty.
      QVERIFY(!HasText(path, {0, wholeLines * lineSpacing, path.width(),
                              path.height() - wholeLines * lineSpacing}));
    }
  }

  void scanWithNothingToReport() {
    test::TempDir dir;
    dir.Write("a.wav", test::ValidWav());
    dir.Write("notes.txt", "x");
    MakeForm();
    ChooseRoot(dir.path());
    Click("scanbutton");
    QCOMPARE(Grid()->RowCount(), 1);
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 1"));
    // Only valid files and files that are not WAVs mean no rows, so there is nothing to save.
    QVERIFY(!Find<QPushButton>("savebutton")->isEnabled());

    // A root that does not exist is scanned as empty and still ends with the closing message.
    ChooseRoot(dir.path() / "vanished");
    Click("scanbutton");
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 0"));
    QCOMPARE(Text("currentfilelabel"),
             QString("Finished scanning, any errors shown below"));
  }

  void cancelDuringAScan() {
    test::TempDir dir;
    for (int i = 0; i < 6; ++i) dir.Write(NumberedWav(i), Broken());
    int inspected = 0;
    MakeForm([&](TAudioInfo& info, const std::filesystem::path& path) {
      // The posted press and release are queued events, so the scan handles them only once this
      // second file is done.
      if (++inspected == 2) {
        // A click that arrives while the file is inspected: queued, it is
        // handled in the message processing after this file.
        auto* cancel = Find<QPushButton>("cancelscanbutton");
        const QPoint centre = cancel->rect().center();
        for (const auto type :
             {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
          QCoreApplication::postEvent(
              cancel,
              new QMouseEvent(type, centre, cancel->mapToGlobal(centre),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
        }
      }
      ReadAudioInfo(info, path);
    });
    ChooseRoot(dir.path());
    Click("scanbutton");
    // No file after the second is inspected, and the rows keep the header plus the two damaged
    // files found.
    QCOMPARE(inspected, 2);
    QCOMPARE(Grid()->RowCount(), 3);
    QCOMPARE(Text("currentfilelabel"),
             QString("Finished scanning, any errors shown below"));
    QVERIFY(Find<QPushButton>("savebutton")->isEnabled());

    // The next scan starts again from an empty list.
    Click("scanbutton");
    // The second scan inspects all six files, 2 + 6 = 8, and its 7 rows show the earlier rows were
    // cleared.
    QCOMPARE(inspected, 8);
    QCOMPARE(Grid()->RowCount(), 7);
  }

  void folderWithTheExtension() {
    test::TempDir dir;
    dir.Write("Takes.WAV/in.wav", test::ValidWav());
    MakeForm();
    ChooseRoot(dir.path());
    // Without descent, a folder whose name ends in .WAV is taken for a file and reported as
    // missing.
    Find<QCheckBox>("recursecheckbox")->setChecked(false);
    Click("scanbutton");
    QCOMPARE(Rows(), QStringList{Q(dir.path() / "Takes.WAV") +
                                 "|0|File doesn't exist"});
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 1"));

    Find<QCheckBox>("recursecheckbox")->setChecked(true);
    Click("scanbutton");
    // With descent the folder is walked instead; its one valid file adds no row but counts once.
    QCOMPARE(Grid()->RowCount(), 1);
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 1"));
  }

  void openErrorEndsTheScan() {
    test::TempDir dir;
    for (int i = 0; i < 5; ++i) dir.Write(NumberedWav(i), Broken());
    const auto order = WalkOrder(dir.path(), true);
    MakeForm([&](TAudioInfo& info, const std::filesystem::path& path) {
      // The third file in walk order fails to open, as a denied permission would.
      if (path == order[2]) {
        info.fileName = path;
        throw EFOpenError("Cannot open file \"" + path.string() +
                          "\". Permission denied");
      }
      ReadAudioInfo(info, path);
    });
    ChooseRoot(dir.path());
    Click("scanbutton");
    QCOMPARE(errors_, QStringList{"Cannot open file \"" + Q(order[2]) +
                                  "\". Permission denied."});
    // The two files before it are damaged, giving the header plus 2 rows, and the failed file is
    // not counted.
    QCOMPARE(Grid()->RowCount(), 3);
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 2"));
    QCOMPARE(Text("currentfilelabel"),
             QString("Finished scanning, any errors shown below"));
    // After the error the controls return to their idle state, as at the end of a normal scan.
    QVERIFY(Find<QPushButton>("scanbutton")->isVisible());
    QVERIFY(Find<QPushButton>("scanbutton")->isEnabled());
    QVERIFY(Find<QPushButton>("cancelscanbutton")->isHidden());
    QVERIFY(Find<QPushButton>("savebutton")->isEnabled());
  }

  void closingDuringAScanWaitsForIt() {
    test::TempDir dir;
    for (int i = 0; i < 3; ++i) dir.Write(NumberedWav(i), Broken());
    bool visibleAfterClose = false;
    MakeForm([&](TAudioInfo& info, const std::filesystem::path& path) {
      // Closing is asked for during each file's inspection, yet the window must stay open until
      // the scan has finished.
      form_->close();
      visibleAfterClose = form_->isVisible();
      ReadAudioInfo(info, path);
    });
    ChooseRoot(dir.path());
    Click("scanbutton");
    QVERIFY(visibleAfterClose);
    QCOMPARE(Text("filescheckedlabel"), QString("Files Checked: 3"));
    // Once the scan has checked all three files the pending close goes through; QTRY_VERIFY waits
    // for it.
    QTRY_VERIFY(!form_->isVisible());
  }

  void dragAndDrop_data() {
    QTest::addColumn<int>(
        "kind");  // 0 folder, 1 two folders, 2 file, 3 text, 4 link to folder
    QTest::addColumn<bool>("accepted");
    QTest::newRow("one folder") << 0 << true;
    QTest::newRow("two folders") << 1 << false;
    QTest::newRow("one file") << 2 << false;
    QTest::newRow("no paths") << 3 << false;
    QTest::newRow("link to a folder") << 4 << true;
  }
  void dragAndDrop() {
    QFETCH(int, kind);
    QFETCH(bool, accepted);
    test::TempDir dir;
    const auto folder = dir.MakeDir("drop");
    const auto file = dir.Write("x.wav", "x");
    std::error_code noLink;  // Windows gives links to administrators only
    // Failing to make the link is recorded in noLink instead of throwing, so only the link row
    // needs to be skipped.
    std::filesystem::create_directory_symlink(folder, dir.path() / "link",
                                              noLink);
    if (kind == 4 && noLink)
      QSKIP(qPrintable("no folder link: " +
                       QString::fromStdString(noLink.message())));
    QMimeData data;
    // Indexed by kind: one folder, two paths, one file, no paths (kind 3 sets text instead), and
    // the folder link.
    const QList<QList<QUrl>> urls = {
        {QUrl::fromLocalFile(Q(folder))},
        {QUrl::fromLocalFile(Q(folder)), QUrl::fromLocalFile(Q(dir.path()))},
        {QUrl::fromLocalFile(Q(file))},
        {},
        {QUrl::fromLocalFile(Q(dir.path() / "link"))}};
    if (kind == 3)
      data.setText("/tmp");
    else
      data.setUrls(urls[kind]);
    MakeForm();
    QDragMoveEvent over(QPoint(10, 10), Qt::CopyAction | Qt::LinkAction, &data,
                        Qt::LeftButton, Qt::NoModifier);
    // The drag handlers are called directly, so the test does not depend on a real drag.
    form_->trackgridDragOver(&over);
    QCOMPARE(over.isAccepted(), accepted);
    // An accepted drop is offered as a link, not as a copy.
    if (accepted) QCOMPARE(over.dropAction(), Qt::LinkAction);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::LinkAction, &data,
                    Qt::LeftButton, Qt::NoModifier);
    form_->trackgridDragDrop(&drop);
    QCOMPARE(Find<QPushButton>("scanbutton")->isEnabled(), accepted);
    if (accepted) {
      // In the system's form: with "\\" on Windows, as the rows have it.
      QCOMPARE(form_->Dir(),
               QDir::toNativeSeparators(urls[kind].front().toLocalFile()));
      QCOMPARE(Text("folderlabel"), "Root folder: " + form_->Dir());
    }
  }

  // A folder dragged over any part of the grid, its header row included,
  // is accepted; elsewhere in the window it is not.
  void dropTargets_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("header row") << "header" << true;
    QTest::newRow("data row") << "row" << true;
    QTest::newRow("empty body") << "body" << true;
    QTest::newRow("grid border") << "border" << true;
    QTest::newRow("a label") << "label" << false;
  }
  void dropTargets() {
    QFETCH(QString, where);
    QFETCH(bool, accepted);
    test::TempDir dir;
    const auto folder = dir.MakeDir("drop");
    MakeForm();
    Grid()->SetRowCount(2);
    Grid()->SetCells(0, 1, "x");
    // Each point is in the form's coordinates; "border" lies on the grid's own frame, outside both
    // the header and the viewport.
    const QMap<QString, QPoint> points = {
        {"header", Grid()->horizontalHeader()->mapTo(
                       form_.get(),
                       QPoint(40, Grid()->horizontalHeader()->height() / 2))},
        {"row", Grid()->viewport()->mapTo(form_.get(), QPoint(40, 12))},
        {"body", Grid()->viewport()->mapTo(form_.get(), QPoint(400, 300))},
        {"border", Grid()->mapTo(form_.get(), QPoint(0, 200))},
        {"label", Find<QWidget>("folderlabel")->geometry().center()}};
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(Q(folder))});
    QCOMPARE(DragAndDrop(form_.get(), points[where], data), accepted);
    // A refused drop leaves the root unset.
    QCOMPARE(form_->Dir(), accepted ? Q(folder) : QString());
  }

  void versionButtonOpensTheHomePage() {
    MakeForm();
    Click("versionbutton");
    // The provider records the address instead of opening it.
    QCOMPARE(dialogs_.opened, QStringList{"http://home.test/"});
  }

  // The check box's box is plainly visible on the dark background in both
  // states, and the two states look different.
  void checkBoxStandsOut() {
    MakeForm();
    auto* box = Find<QCheckBox>("recursecheckbox");
    QStyleOptionButton option;
    option.initFrom(box);
    // The indicator's rect is in the box's coordinates, and grabbing the box's geometry gives an
    // image in the same coordinates, so the rect applies to both grabs.
    const QRect indicator = box->style()->subElementRect(
        QStyle::SE_CheckBoxIndicator, &option, box);
    QImage states[2];
    for (const bool ticked : {false, true}) {
      box->setChecked(ticked);
      states[ticked ? 1 : 0] = form_->grab(box->geometry()).toImage();
      QVERIFY2(HasText(states[ticked ? 1 : 0], indicator),
               ticked ? "ticked" : "unticked");
    }
    // The two states must differ inside the box itself, not just somewhere in the control.
    QVERIFY(states[0].copy(indicator) != states[1].copy(indicator));
  }

  // Text from outside, such as a server's answer or a file's name, is shown
  // as it is: markup in it is neither a link nor a heading.
  void messageBoxesShowPlainText_data() {
    QTest::addColumn<bool>("errorBox");
    QTest::newRow("message") << false;
    QTest::newRow("error box") << true;
  }
  void messageBoxesShowPlainText() {
    QFETCH(bool, errorBox);
    const QString text =
        "Couldn't Get Version Info <a href=\"http://evil.test/\">x</a>"
        "<h1>BIG</h1>";
    QString shown;
    Qt::TextFormat format = Qt::AutoText;
    QTimer poll;
    poll.setInterval(20);
    // Both boxes are modal, so the timer does the checking from inside their event loop: it reads
    // the label of the first visible box, closes it and stops.
    connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        const auto* label = box->findChild<QLabel*>("qt_msgbox_label");
        shown = label->text();
        format = label->textFormat();
        box->done(0);
        poll.stop();
      }
    });
    poll.start();
    if (errorBox) {
      ShowErrorBox(text);
    } else {
      // The real provider is used here, not the fake one, since its box is what is checked.
      MakeQtDialogProvider(nullptr)->ShowMessage(text);
    }
    // The markup must come back unchanged and the label must be set to plain text, so it is
    // neither a link nor a heading.
    QCOMPARE(shown, text);
    QCOMPARE(format, Qt::PlainText);
  }

  void keysActivateNothing() {
    test::TempDir dir;
    MakeForm();
    // With a root chosen the scan button is enabled, so the keys below could start a scan if any
    // control acted on them.
    ChooseRoot(dir.path());
    for (const auto key :
         {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Space, Qt::Key_Escape}) {
      QTest::keyClick(form_.get(), key);
    }
    // An empty count label shows no scan ever started.
    QCOMPARE(Text("filescheckedlabel"), QString());
    QCOMPARE(QApplication::focusWidget(), nullptr);
  }

  void fullStopRule_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    // A full stop is added after letters, digits, "/", "?" and ":".
    for (const char* plain : {"Access denied", "code 5", "C:/", "why?", "a:"}) {
      QTest::newRow(plain) << plain << QString(plain) + ".";
    }
    // A text already ending in ".", ",", "-", ")", a quote or a space is kept as it is, and so is
    // an empty one.
    for (const char* kept : {"Done.", "a,", "a-", "(a)", "\"a\"", "a ", ""}) {
      QTest::newRow(kept) << kept << kept;
    }
  }
  void fullStopRule() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(WithFinalFullStop(message), shown);
  }

  void silentAbortShowsNothing() {
    MakeForm();
    auto* button = Find<QPushButton>("versionbutton");
    auto silent =
        QObject::connect(button, &QPushButton::clicked, [] { throw EAbort(); });
    Click("versionbutton");
    QVERIFY(errors_.isEmpty());
    // The first handler is taken off so that only the second one throws on the next click.
    QObject::disconnect(silent);
    QObject::connect(button, &QPushButton::clicked,
                     [] { throw std::runtime_error("boom"); });
    Click("versionbutton");
    // Any other exception shows its text, ended by a full stop.
    QCOMPARE(errors_, QStringList{"boom."});
  }
};

int main(int argc, char** argv) {
  TBrevoltApplication app(argc, argv);
  ApplyStyleBook(app);
  MainformTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "mainform_test.moc"
