// The grid's context menu driven as a user would: opened by a right click,
// the Menu key or Shift+F10, each action chosen from it, and its dialogs
// answered by the fake provider, over real files on disk.
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <functional>

#include "app/form_driver.h"
#include "app/native_path.h"
#include "brevolt/findings.h"
#include "support/audio_bytes.h"
#include "support/temp_dir.h"

using namespace brevolt;
using namespace brevolt::app;
using namespace brevolt::test;

namespace {

// One second of 16-bit stereo noise at 44.1 kHz: 176,400 bytes of audio
// after a 44-byte header.
std::string Take() { return Recording(1, 16, 2, 44100, 1.0, Noise); }

// Cut off after 0.4 s: 70,560 bytes of audio present, 105,840 missing.
std::string Truncated() { return Take().substr(0, 44 + 70560); }

// Never finalised: its RIFF and data sizes still 0.
std::string Unfinalised() {
  std::string bytes = Take();
  bytes.replace(4, 4, Le32(0));
  bytes.replace(40, 4, Le32(0));
  return bytes;
}

}  // namespace

// The window with a tree to scan and a folder for copies, and the menu
// driven as a user drives it.
class TRowMenuDriver : protected test::TFormDriver {
 protected:
  std::unique_ptr<TempDir> tree_;
  std::unique_ptr<TempDir> out_;

  void Scan() {
    if (!form_) MakeForm();
    ChooseRoot(tree_->path());
    Click("scanbutton");
  }

  // The grid row (1 or more) whose path ends with `name`.
  int RowOf(const QString& name) {
    for (int row = 1; row < Grid()->RowCount(); ++row) {
      if (Grid()->Cells(0, row).endsWith(name)) return row;
    }
    qFatal("no row for %s", qPrintable(name));
  }

  // A right click on result row `row` (1 or more), or below the rows for 0,
  // sent where the system sends it: to the rows' area under the pointer.
  void RightClick(int row) {
    QWidget* rows = Grid()->viewport();
    const QPoint at =
        row > 0 ? Grid()->visualItemRect(Grid()->item(row - 1, 0)).center()
                : QPoint(40, rows->height() - 10);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at,
                            rows->mapToGlobal(at));
    QApplication::sendEvent(rows, &event);
  }

  // Runs `open`; if it opens the context menu, lists its actions as
  // "text|on" or "text|off" and chooses the one named `choice` (without
  // its "&"), or closes the menu when `choice` is empty.
  QStringList UseMenu(const std::function<void()>& open,
                      const QString& choice) {
    QStringList actions;
    bool looked = false;
    QTimer::singleShot(0, form_.get(), [&] {
      looked = true;
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu == nullptr) return;
      QAction* chosen = nullptr;
      for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        const QString text = action->text().remove('&');
        actions << text + (action->isEnabled() ? "|on" : "|off");
        if (text == choice) chosen = action;
      }
      if (chosen != nullptr) {
        menu->setActiveAction(chosen);
        QTest::keyClick(menu, Qt::Key_Return);
      } else {
        menu->close();
      }
    });
    open();
    // Without a menu the look comes after `open`; it must come before the
    // references it holds are gone.
    static_cast<void>(QTest::qWaitFor([&] { return looked; }));
    return actions;
  }

  // Selects result row `row` (none for 0), opens the menu with the Menu key
  // and chooses `choice`; false when the menu did not offer it.
  [[nodiscard]] bool Choose(int row, const QString& choice) {
    if (row > 0) {
      Grid()->selectRow(row - 1);
    } else {
      Grid()->clearSelection();
    }
    const QStringList actions =
        UseMenu([&] { QTest::keyClick(form_.get(), Qt::Key_Menu); }, choice);
    return actions.contains(choice + "|on");
  }
};

class RowMenuTest : public QObject, TRowMenuDriver {
  Q_OBJECT

 private slots:
  void init() {
    Reset();
    tree_ = std::make_unique<TempDir>();
    out_ = std::make_unique<TempDir>();
  }
  void cleanup() {
    form_.reset();
    tree_.reset();
    out_.reset();
  }

  // Every gesture opens the same menu; its row actions need a row.
  void everyGestureOpensTheMenu_data() {
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<bool>("onRow");
    QTest::newRow("right click on a row") << "right click" << true;
    QTest::newRow("right click below the rows") << "right click" << false;
    QTest::newRow("Menu key") << "Menu" << true;
    QTest::newRow("Shift+F10") << "Shift+F10" << true;
    QTest::newRow("the system's keyboard menu") << "keyboard event" << true;
    QTest::newRow("Menu key, no row selected") << "Menu" << false;
  }
  void everyGestureOpensTheMenu() {
    QFETCH(QString, gesture);
    QFETCH(bool, onRow);
    tree_->Write("a.wav", Truncated());
    tree_->Write("b.wav", Unfinalised());
    Scan();
    QCOMPARE(Grid()->RowCount(), 3);
    if (gesture != "right click") {
      if (onRow) Grid()->selectRow(1);
    }
    const QStringList actions = UseMenu(
        [&] {
          if (gesture == "right click") {
            RightClick(onRow ? 2 : 0);
          } else if (gesture == "Menu") {
            QTest::keyClick(form_.get(), Qt::Key_Menu);
          } else if (gesture == "Shift+F10") {
            QTest::keyClick(form_.get(), Qt::Key_F10, Qt::ShiftModifier);
          } else {
            QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(),
                                    form_->mapToGlobal(QPoint()));
            QApplication::sendEvent(form_.get(), &event);
          }
        },
        QString());
    const QString row = onRow ? "on" : "off";
    QCOMPARE(actions,
             QStringList({"Details...|" + row, "Make a repaired copy...|" + row,
                          "Show in folder|" + row,
                          "Make repaired copies of all...|on"}));
    if (gesture == "right click") {
      QCOMPARE(Grid()->selectedItems().isEmpty(), !onRow);
      if (onRow) QCOMPARE(Grid()->selectedItems().front()->row(), 1);
    }
    QVERIFY(dialogs_.texts.isEmpty());
  }

  // Without rows the menu offers nothing; off the grid there is none.
  void noActionsWithoutRowsNoMenuOffTheGrid() {
    MakeForm();
    QCOMPARE(UseMenu([&] { RightClick(0); }, QString()),
             QStringList({"Details...|off", "Make a repaired copy...|off",
                          "Show in folder|off",
                          "Make repaired copies of all...|off"}));
    // A right click on the buttons is not the grid's.
    QCOMPARE(UseMenu(
                 [&] {
                   QContextMenuEvent event(QContextMenuEvent::Mouse,
                                           QPoint(20, 20),
                                           form_->mapToGlobal(QPoint(20, 20)));
                   QApplication::sendEvent(form_.get(), &event);
                 },
                 QString()),
             QStringList());
  }

  void detailsShowTheLoss() {
    const auto file = tree_->Write("take.wav", Truncated());
    Scan();
    QVERIFY(Choose(1, "Details..."));
    QCOMPARE(dialogs_.texts.size(), 1);
    const QStringList lines = dialogs_.texts.front().split('\n');
    QCOMPARE(lines.front(), "Details of take.wav|File: " + Q(file));
    QVERIFY(lines.contains("Size: 70604 bytes"));
    QVERIFY(lines.contains("Format: 44100 Hz, 16-bit PCM, 2 channels"));
    QVERIFY(lines.contains(
        "Verdict: RIFF chunk larger than file size (at byte 8)"));
    QVERIFY(
        lines.contains("Audio lost: 105840 bytes, 0.600 s; 40.0 % of the "
                       "audio its header declares is present"));
    QVERIFY(lines.contains("Findings:"));
    QVERIFY(lines.contains(
        "  damaged: data-truncated at byte 36: data chunk declares 176400 "
        "bytes, 70560 are present: 105840 bytes missing (0.600 s), 40.00 % "
        "present"));
    QVERIFY(
        lines.contains("Repair: a repaired copy would keep 70560 bytes of "
                       "audio (0.400 s)"));
    // Reading the file made nothing.
    QCOMPARE(ReadBytes(file), Truncated());
  }

  void detailsOfAFileGoneSinceTheScan() {
    const auto file = tree_->Write("take.wav", Truncated());
    Scan();
    std::filesystem::remove(file);
    QVERIFY(Choose(1, "Details..."));
    QCOMPARE(dialogs_.texts.size(), 1);
    QVERIFY2(dialogs_.texts.front().contains("The file cannot be read: "),
             qPrintable(dialogs_.texts.front()));
  }

  // A copy of each kind of damage the window offers to repair, made in the
  // chosen folder: it passes the window's own reader and holds exactly the
  // audio that survived.
  void repairedCopyIsMadeAndHoldsTheAudio_data() {
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kept");
    QTest::newRow("truncated")
        << QByteArray::fromStdString(Truncated()) << "take.wav"
        << "70560 bytes of audio (0.400 s)";
    QTest::newRow("unfinalised")
        << QByteArray::fromStdString(Unfinalised())
        << QString::fromUtf8("Szene 4 \u00C4\u00F6 \u2013 \u97F3.wav")
        << "176400 bytes of audio (1.000 s)";
  }
  void repairedCopyIsMadeAndHoldsTheAudio() {
    QFETCH(QByteArray, original);
    QFETCH(QString, name);
    QFETCH(QString, kept);
    const std::string bytes = original.toStdString();
    const std::filesystem::path fileName = ToPath(name);
    const auto file = tree_->Write(fileName, bytes);
    Scan();
    dialogs_.folderAnswers.emplace_back(Q(out_->path()));
    QVERIFY(Choose(1, "Make a repaired copy..."));
    const auto copy = out_->path() / fileName;
    // The picker first opens beside the scanned folder.
    QCOMPARE(dialogs_.pickerStarts.back(),
             "Choose a folder for the repaired copy|" +
                 Q(tree_->path().parent_path()));
    QCOMPARE(dialogs_.texts.size(), 1);
    const QString text = dialogs_.texts.front();
    QVERIFY2(text.startsWith("Repaired copy of " + name +
                             "|Repaired copy made: " + Q(copy) + "\nIt holds " +
                             kept + " and passes every check"),
             qPrintable(text));
    QVERIFY(text.contains("\nRepairs:\n  - RIFF size "));
    QVERIFY(text.contains("\n  - data size "));
    QCOMPARE(dialogs_.progress.front(),
             "Repaired copy of " + name + "|1|not cancellable");
    TAudioInfo info;
    ReadAudioInfo(info, copy);
    QCOMPARE(AudioOf(ReadBytes(copy)),
             AudioOf(bytes).substr(0, AudioOf(ReadBytes(copy)).size()));
    QCOMPARE(static_cast<qint64>(AudioOf(ReadBytes(copy)).size()),
             kept.section(' ', 0, 0).toLongLong());
    QCOMPARE(ReadBytes(file), bytes);  // the original untouched
    // The folder picker starts where the user chose last time.
    dialogs_.folderAnswers.emplace_back(std::nullopt);
    QVERIFY(Choose(1, "Make a repaired copy..."));
    QCOMPARE(dialogs_.pickerStarts.back(),
             "Choose a folder for the repaired copy|" + Q(out_->path()));
    QCOMPARE(dialogs_.texts.size(), 1);  // cancelled: nothing more
  }

  void refusalsSayWhy() {
    tree_->Write("sub/take.wav", Truncated());
    tree_->Write("broken.wav", Broken());
    out_->Write("take.wav", "not mine");
    Scan();
    // Into the scanned tree: refused, as brevolt-salvage refuses it.
    const auto inside = tree_->path() / "sub";
    dialogs_.folderAnswers.emplace_back(Q(inside));
    QVERIFY(Choose(RowOf("take.wav"), "Make a repaired copy..."));
    QCOMPARE(dialogs_.texts.back(),
             "Repaired copy of take.wav|No repaired copy was made: will not "
             "write copies to " +
                 Q(inside) +
                 ": it lies in a folder being salvaged. Choose a folder "
                 "outside it.");
    QCOMPARE(std::distance(std::filesystem::directory_iterator(inside),
                           std::filesystem::directory_iterator()),
             1);
    // A file with the copy's name is left as it is.
    dialogs_.folderAnswers.emplace_back(Q(out_->path()));
    QVERIFY(Choose(RowOf("take.wav"), "Make a repaired copy..."));
    QCOMPARE(dialogs_.texts.back(),
             "Repaired copy of take.wav|No repaired copy of take.wav was "
             "made: a file " +
                 Q(out_->path() / "take.wav") +
                 " exists (choose another folder)");
    QCOMPARE(ReadBytes(out_->path() / "take.wav"), std::string("not mine"));
    // A file no copy can be made of.
    dialogs_.folderAnswers.emplace_back(Q(out_->path()));
    QVERIFY(Choose(RowOf("broken.wav"), "Make a repaired copy..."));
    QVERIFY2(dialogs_.texts.back().startsWith(
                 "Repaired copy of broken.wav|No repaired copy of broken.wav "
                 "was made: "),
             qPrintable(dialogs_.texts.back()));
    QVERIFY(!std::filesystem::exists(out_->path() / "broken.wav"));
  }

  void allMakesEveryCopyItCanAndSaysWhyNotTheRest() {
    tree_->Write("a.wav", Truncated());
    tree_->Write("sub/b.wav", Unfinalised());
    tree_->Write("sub/c.wav", Broken());
    Scan();
    QCOMPARE(Grid()->RowCount(), 4);
    dialogs_.folderAnswers.emplace_back(Q(out_->path()));
    QVERIFY(Choose(0, "Make repaired copies of all..."));
    QCOMPARE(dialogs_.progress.front(),
             QString("Repaired copies|3|cancellable"));
    QCOMPARE(dialogs_.texts.size(), 1);
    const QString summary = dialogs_.texts.front();
    const auto b = std::filesystem::path("sub") / "b.wav";
    const auto c = std::filesystem::path("sub") / "c.wav";
    QVERIFY2(summary.startsWith("Repaired copies|Repaired copies made in " +
                                Q(out_->path()) + ": 2\n"),
             qPrintable(summary));
    QVERIFY(summary.contains("\n  a.wav: 70560 bytes of audio (0.400 s)\n"));
    QVERIFY(summary.contains("\n  " + Q(b) +
                             ": 176400 bytes of audio (1.000 s)\n"));
    QVERIFY(summary.contains("\nNo copy made: 1\n  " + Q(c) + ": "));
    QVERIFY(!summary.contains("Stopped"));
    // Each copy at its place below the chosen folder, passing the reader.
    for (const auto& copy : {out_->path() / "a.wav", out_->path() / b}) {
      TAudioInfo info;
      ReadAudioInfo(info, copy);
    }
    QVERIFY(!std::filesystem::exists(out_->path() / c));
  }

  void allStopsWhenAsked() {
    tree_->Write("a.wav", Truncated());
    tree_->Write("b.wav", Truncated());
    tree_->Write("c.wav", Truncated());
    Scan();
    dialogs_.stopAtStep = 1;
    dialogs_.folderAnswers.emplace_back(Q(out_->path()));
    QVERIFY(Choose(0, "Make repaired copies of all..."));
    const QString summary = dialogs_.texts.front();
    QVERIFY2(summary.contains("copies made in " + Q(out_->path()) + ": 1\n"),
             qPrintable(summary));
    QVERIFY(summary.endsWith("\nStopped: 2 of 3 files not tried."));
    int copies = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(out_->path())) {
      ++copies;
    }
    QCOMPARE(copies, 1);  // and no temporary file left
  }

  // Recordings joined into one file each get a copy of their own.
  void joinedRecordingsEachGetACopy() {
    tree_->Write("joined.wav", Take() + Truncated());
    Scan();
    QCOMPARE(Grid()->RowCount(), 2);
    dialogs_.folderAnswers.emplace_back(Q(out_->path()));
    QVERIFY(Choose(1, "Make a repaired copy..."));
    const QString text = dialogs_.texts.front();
    QVERIFY2(
        text.contains(
            "\n\nRecording 2 (from byte " + QString::number(Take().size()) +
            "): repaired copy made: " + Q(out_->path() / "joined.take2.wav") +
            "\nIt holds 70560 bytes of audio (0.400 s)"),
        qPrintable(text));
    TAudioInfo info;
    ReadAudioInfo(info, out_->path() / "joined.wav");
    ReadAudioInfo(info, out_->path() / "joined.take2.wav");
  }

  // While copies are made the window neither closes nor offers its menu;
  // a close asked for meanwhile takes effect once they are done.
  void workIsFinishedBeforeTheWindowCloses() {
    tree_->Write("a.wav", Truncated());
    tree_->Write("b.wav", Truncated());
    Scan();
    QStringList menusDuringWork;
    dialogs_.duringWork = [&] {
      form_->close();
      menusDuringWork << UseMenu(
          [&] { QTest::keyClick(form_.get(), Qt::Key_Menu); }, QString());
    };
    dialogs_.folderAnswers.emplace_back(Q(out_->path()));
    QVERIFY(Choose(0, "Make repaired copies of all..."));
    QCOMPARE(menusDuringWork, QStringList());
    QVERIFY(dialogs_.texts.front().contains("copies made in " +
                                            Q(out_->path()) + ": 2\n"));
    QTRY_VERIFY(!form_->isVisible());
  }

  // Nor during a scan: its rows come and go.
  void noMenuDuringAScan() {
    tree_->Write("a.wav", Truncated());
    tree_->Write("b.wav", Truncated());
    QStringList menusDuringScan;
    MakeForm([&](TAudioInfo& info, const std::filesystem::path& path) {
      if (Grid()->RowCount() > 1) {
        menusDuringScan << UseMenu([&] { RightClick(1); }, QString());
      }
      ReadAudioInfo(info, path);
    });
    Scan();
    QCOMPARE(Grid()->RowCount(), 3);
    QCOMPARE(menusDuringScan, QStringList());
    QVERIFY(Grid()->selectedItems().isEmpty());
  }

  void showInFolderAsksForTheFile() {
    const auto file = tree_->Write("take.wav", Truncated());
    Scan();
    QVERIFY(Choose(1, "Show in folder"));
    QCOMPARE(dialogs_.shownInFolder, QStringList{Q(file)});
  }
};

int main(int argc, char** argv) {
  TBrevoltApplication app(argc, argv);
  ApplyStyleBook(app);
  RowMenuTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "row_menu_test.moc"
