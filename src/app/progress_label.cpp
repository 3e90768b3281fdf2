#include "app/progress_label.h"

#include <QPainter>
#include <QTextLayout>

namespace brevolt::app {
namespace {

// How many lines `text` takes when wrapped anywhere at `width`.
int LinesNeeded(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  for (QTextLine line = layout.createLine(); line.isValid();
       line = layout.createLine()) {
    line.setLineWidth(width);
    ++lines;
  }
  layout.endLayout();
  return lines;
}

}  // namespace

QString ElideToLines(const QString& text, const QFont& font, int width,
                     int lines) {
  if (LinesNeeded(text, font, width) <= lines) return text;
  // The widest middle elision whose wrapped lines still fit.
  const QFontMetrics metrics(font);
  int fits = 0;
  int tooWide = width * lines;
  while (tooWide - fits > 1) {
    const int middle = (fits + tooWide) / 2;
    if (LinesNeeded(metrics.elidedText(text, Qt::ElideMiddle, middle), font,
                    width) <= lines) {
      fits = middle;
    } else {
      tooWide = middle;
    }
  }
  return metrics.elidedText(text, Qt::ElideMiddle, fits);
}

TProgressLabel::TProgressLabel(const char* name, QRect geometry, bool wrap,
                               QWidget* parent)
    : QWidget(parent), wrap_(wrap) {
  setObjectName(name);
  setGeometry(geometry);
  setFocusPolicy(Qt::NoFocus);
}

void TProgressLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  // One request per paint: the paint that answers it draws the text of
  // that moment, whatever was set in between.
  if (!paintAsked_) {
    paintAsked_ = true;
    update();
  }
}

void TProgressLabel::paintEvent(QPaintEvent* /*event*/) {
  paintAsked_ = false;
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  if (wrap_) {
    const int lines = std::max(1, height() / fontMetrics().lineSpacing());
    painter.drawText(rect(),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere,
                     ElideToLines(text_, font(), width(), lines));
  } else {
    const QString shown =
        fontMetrics().elidedText(text_, Qt::ElideMiddle, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
}

}  // namespace brevolt::app
