// A label for text that changes with every file of a scan. A QLabel asks its
// parent to redo the layout on every change, which costs more than checking
// a file; this one only stores the text and asks for a repaint, which the
// window grants at its own pace. A paint always draws the current text.
//
// A text too long for the label loses its middle, so that the start of a
// path and the whole file name stay in view; a wrapping label shows only
// whole lines.
#pragma once

#include <QWidget>

namespace brevolt::app {

// `text`, elided in the middle where needed, so that wrapped anywhere at
// `width` it takes at most `lines` lines.
QString ElideToLines(const QString& text, const QFont& font, int width,
                     int lines);

class TProgressLabel final : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText)

 public:
  TProgressLabel(const char* name, QRect geometry, bool wrap, QWidget* parent);

  [[nodiscard]] const QString& text() const { return text_; }
  void setText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  bool wrap_;
  // A repaint was asked for and has not happened yet. A hidden label gets
  // none, but it is painted whole when it is shown again.
  bool paintAsked_ = false;
};

}  // namespace brevolt::app
