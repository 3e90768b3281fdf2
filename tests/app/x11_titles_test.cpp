// The titles the window system shows, read back from a real X display with
// xprop: Qt may add to a title on its way to the window manager, which the
// offscreen platform never shows. Run through run_on_x11.sh.
#include <QDialog>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "app/application.h"
#include "app/dialog_provider.h"
#include "app/mainform.h"

using namespace brevolt::app;

namespace {

// The window's _NET_WM_NAME as the window manager reads it.
QString NetWmName(const QWidget* window) {
  QProcess xprop;
  xprop.start("xprop", {"-id", QString::number(window->winId()), "-notype",
                        "_NET_WM_NAME"});
  if (!xprop.waitForFinished(10000)) return "(xprop did not finish)";
  const QString line = QString::fromUtf8(xprop.readAllStandardOutput());
  const auto first = line.indexOf(u'"');
  const auto last = line.lastIndexOf(u'"');
  return first >= 0 && last > first ? line.mid(first + 1, last - first - 1)
                                    : line.trimmed();
}

}  // namespace

class X11TitlesTest : public QObject {
  Q_OBJECT

 private slots:
  void mainWindow() {
    const auto dialogs = MakeQtDialogProvider(nullptr);
    Tmainform form(*dialogs, {"http://home.test/", ""});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE(NetWmName(&form), QString("Brevolt : Version 2.1.1"));
  }

  void dialogs_data() {
    QTest::addColumn<int>("dialog");  // 0 picker, 1 save dialog, 2 error box
    QTest::addColumn<QString>("title");
    QTest::newRow("folder picker") << 0 << "Select WAV folder";
    QTest::newRow("save dialog") << 1 << "Save As";
    QTest::newRow("error box") << 2 << "Brevolt";
  }
  void dialogs() {
    QFETCH(int, dialog);
    QFETCH(QString, title);
    const auto provider = MakeQtDialogProvider(nullptr);
    Tmainform form(*provider, {"http://home.test/", ""});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The dialog is modal: read its title from inside its own event loop,
    // then close it.
    QString shown;
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QDialog*>(widget);
        if (box == nullptr || !box->isVisible() ||
            !QTest::qWaitForWindowExposed(box)) {
          continue;
        }
        shown = NetWmName(box);
        box->done(QDialog::Rejected);
        poll.stop();
        return;
      }
    });
    poll.start();
    QString path;
    switch (dialog) {
      case 0:
        QTest::mouseClick(form.findChild<QPushButton*>("selectfolderbutton"),
                          Qt::LeftButton);
        break;
      case 1:
        provider->PickSaveFile(path);
        break;
      default:
        static_cast<TBrevoltApplication*>(qApp)->ShowError("Boom");
        break;
    }
    QCOMPARE(shown, title);
  }
};

int main(int argc, char** argv) {
  TBrevoltApplication app(argc, argv);
  ApplyStyleBook(app);
  X11TitlesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "x11_titles_test.moc"
