// Drives the window as a user would, for the window's test programs: clicks,
// drops and dialogs answered by a fake provider, with real folder trees on
// disk.
#pragma once

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/mainform.h"
#include "brevolt/folder_walker.h"
#include "platform/paths.h"
#include "support/wav_builder.h"

namespace brevolt::test {

class FakeDialogs final : public app::TDialogProvider {
 public:
  std::deque<std::optional<QString>> folderAnswers;  // empty optional: cancel
  std::deque<std::optional<QString>> saveAnswers;
  QStringList opened;
  QStringList messages;
  QStringList pickerStarts;
  QStringList texts;  // "title|text" of each text window
  QStringList shownInFolder;
  // Each progress shown: its title, total and whether it could be stopped,
  // then its steps' texts.
  QStringList progress;
  // The step at which the user stops the work; -1: never.
  int stopAtStep = -1;
  // What the user does while the work goes on, at each step.
  std::function<void()> duringWork;

  bool PickFolder(const QString& caption, QString& directory) override {
    pickerStarts << caption + "|" + directory;
    const auto answer = Next(folderAnswers);
    if (!answer) return false;
    directory = *answer;
    return true;
  }
  bool PickSaveFile(QString& path) override {
    const auto answer = Next(saveAnswers);
    if (!answer) return false;
    path = *answer;
    return true;
  }
  void OpenUrl(const QString& address) override { opened << address; }
  void ShowMessage(const QString& text) override { messages << text; }
  void ShowText(const QString& title, const QString& text) override {
    texts << title + "|" + text;
  }
  void ShowInFolder(const std::filesystem::path& file) override {
    shownInFolder << QString::fromStdString(
        platform::NativeToUtf8(file.native()));
  }
  std::unique_ptr<app::TProgress> StartProgress(const QString& title, int total,
                                                bool cancellable) override {
    progress << title + "|" + QString::number(total) + "|" +
                    (cancellable ? "cancellable" : "not cancellable");
    return std::make_unique<Progress>(*this);
  }

 private:
  class Progress final : public app::TProgress {
   public:
    explicit Progress(FakeDialogs& dialogs) : dialogs_(dialogs) {}
    bool Step(int done, const QString& text) override {
      dialogs_.progress << QString::number(done) + "|" + text;
      if (dialogs_.duringWork) dialogs_.duringWork();
      return done != dialogs_.stopAtStep;
    }

   private:
    FakeDialogs& dialogs_;
  };

  static std::optional<QString> Next(
      std::deque<std::optional<QString>>& answers) {
    if (answers.empty()) return std::nullopt;
    std::optional<QString> answer;
    answer.swap(answers.front());
    answers.pop_front();
    return answer;
  }
};

// A path as the window shows it: the system's form, as UTF-8.
inline QString Q(const std::filesystem::path& path) {
  return QString::fromStdString(platform::NativeToUtf8(path.native()));
}

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Paths the walker hands over for `root`, in its order.
inline std::vector<std::filesystem::path> WalkOrder(
    const std::filesystem::path& root, bool descend) {
  std::vector<std::filesystem::path> files;
  ScanFolder(root, ".WAV", descend,
             [&](const std::filesystem::path& p) { files.push_back(p); }, {},
             {});
  return files;
}

// "f<i>.wav": the names of a run of test files.
inline std::string NumberedWav(int i) {
  std::string name = "f";
  name += std::to_string(i);
  name += ".wav";
  return name;
}

// A WAV file damaged at byte 12: "No \"WAVE\" ID".
inline std::string Broken() {
  std::string bytes = ValidWav();
  bytes.replace(8, 4, "wave");
  return bytes;
}

// Whether `area` of the window's image holds light text on the dark ground.
inline bool HasText(const QImage& image, const QRect& area) {
  int light = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (qGray(image.pixel(x, y)) > 160) ++light;
    }
  }
  return light > 20;
}

// Drags `data` over `point` of `window` and drops it there, routed the way
// Qt's window routes a drag from the system: to the widget under the point,
// or the nearest of its parents that accepts drops. Whether the drag was
// accepted.
inline bool DragAndDrop(QWidget* window, QPoint point, const QMimeData& data) {
  QWidget* target = window->childAt(point);
  if (target == nullptr) target = window;
  while (target != nullptr && !target->isWindow() && !target->acceptDrops())
    target = target->parentWidget();
  if (target == nullptr || !target->acceptDrops()) return false;
  const QPoint local = target->mapFrom(window, point);
  QDragEnterEvent enter(local, Qt::CopyAction | Qt::LinkAction, &data,
                        Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(local), enter.dropAction(), &data, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

// The window under test with its fake dialogs and the error boxes it
// raised. A test class calls Reset() from init() and form_.reset() from
// cleanup().
class TFormDriver {
 protected:
  FakeDialogs dialogs_;
  std::unique_ptr<app::Tmainform> form_;
  QStringList errors_;

  void Reset() {
    dialogs_ = FakeDialogs();
    errors_.clear();
    static_cast<app::TBrevoltApplication*>(qApp)->SetErrorBox(
        [this](const QString& text) { errors_ << text; });
  }

  template <typename T>
  T* Find(const char* name) {
    T* found = form_->findChild<T*>(name);
    if (found == nullptr) qFatal("no control %s", name);
    return found;
  }
  QString Text(const char* label) {
    return Find<QWidget>(label)->property("text").toString();
  }
  app::TTrackGrid* Grid() { return Find<app::TTrackGrid>("trackgrid"); }
  void Click(const char* button) {
    QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton);
  }

  void MakeForm(app::Tmainform::TInspector inspector = ReadAudioInfo) {
    form_ = std::make_unique<app::Tmainform>(
        dialogs_, app::Tmainform::TAddresses{"http://home.test/", ""},
        std::move(inspector));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
  }
  void ChooseRoot(const std::filesystem::path& root) {
    dialogs_.folderAnswers.push_back(Q(root));
    Click("selectfolderbutton");
  }
  // Each row as "path|position|reason".
  QStringList Rows() {
    QStringList rows;
    for (int row = 1; row < Grid()->RowCount(); ++row) {
      rows << Grid()->Cells(0, row) + "|" + Grid()->Cells(1, row) + "|" +
                  Grid()->Cells(2, row);
    }
    return rows;
  }
};

}  // namespace brevolt::test
