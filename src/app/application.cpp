#include "app/application.h"

#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <algorithm>

// The style sheet lives in a resource of this static library, which must be
// registered from the global namespace.
static void InitStyleResource() { Q_INIT_RESOURCE(brevolt); }

namespace brevolt::app {
namespace {

// Fusion without the frame that marks the focused control, and with a check
// box that stands out from the dark background whether ticked or not.
class TBrevoltStyle final : public QProxyStyle {
 public:
  TBrevoltStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}
  void drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                     QPainter* painter, const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) return;
    if (element == PE_IndicatorCheckBox) {
      DrawCheckBox(*option, *painter);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  // A menu item that is off is drawn in the grey of the other controls that
  // are off; the style sheet gives text one colour in every state, which
  // Fusion would etch and so make an item that is off look on.
  void drawControl(ControlElement element, const QStyleOption* option,
                   QPainter* painter, const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuItem && item != nullptr &&
        (item->state & State_Enabled) == 0) {
      QStyleOptionMenuItem off = *item;
      off.palette.setColor(QPalette::Text, QColor(0x80, 0x80, 0x80));
      QProxyStyle::drawControl(element, &off, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
  int styleHint(StyleHint hint, const QStyleOption* option,
                const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_EtchDisabledText) return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }

 private:
  // A light frame round a mid-grey box; ticked, a white tick on the
  // highlight colour.
  static void DrawCheckBox(const QStyleOption& option, QPainter& painter) {
    const bool enabled = (option.state & State_Enabled) != 0;
    const bool ticked = (option.state & State_On) != 0;
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(
        enabled ? QColor(0xd0, 0xd0, 0xd0) : QColor(0x80, 0x80, 0x80), 1.0));
    painter.setBrush(ticked ? option.palette.color(QPalette::Highlight)
                            : QColor(0x4a, 0x4a, 0x4a));
    painter.drawRoundedRect(box, 2, 2);
    if (ticked) {
      painter.setPen(QPen(Qt::white, std::max(1.5, box.width() / 8),
                          Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      const QPointF tick[] = {
          {box.left() + box.width() * 0.22, box.top() + box.height() * 0.52},
          {box.left() + box.width() * 0.42, box.top() + box.height() * 0.72},
          {box.left() + box.width() * 0.78, box.top() + box.height() * 0.28}};
      painter.drawPolyline(tick, 3);
    } else if ((option.state & State_NoChange) != 0) {
      painter.setPen(QPen(Qt::white, 1.5));
      painter.drawLine(QPointF(box.left() + 3, box.center().y()),
                       QPointF(box.right() - 3, box.center().y()));
    }
    painter.restore();
  }
};

QPalette DarkPalette() {
  QPalette palette;
  const QColor window(0x39, 0x39, 0x39);
  const QColor base(0x2b, 0x2b, 0x2b);
  const QColor text(0xe6, 0xe6, 0xe6);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(0x4a, 0x4a, 0x4a));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::Highlight, QColor(0x2f, 0x6f, 0xb3));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, base);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText,
                   QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::WindowText,
                   QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Disabled, QPalette::Text,
                   QColor(0x80, 0x80, 0x80));
  return palette;
}

}  // namespace

void ShowErrorBox(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QApplication::applicationDisplayName(),
                  text, QMessageBox::Ok);
  // Messages carry file names and server answers, never markup to render.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

QString WithFinalFullStop(const QString& message) {
  if (!message.isEmpty() && message.back().unicode() > u'.')
    return message + u'.';
  return message;
}

TBrevoltApplication::TBrevoltApplication(int& argc, char** argv)
    : QApplication(argc, argv) {
  // The name only, never a display name: on X11 Qt appends a display name
  // to every window title, and the titles are to stand as given.
  setApplicationName("Brevolt");
  errorBox_ = ShowErrorBox;
}

bool TBrevoltApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const EAbort&) {
    // Silent by design.
  } catch (const std::exception& error) {
    ShowError(QString::fromUtf8(error.what()));
  }
  return false;
}

void TBrevoltApplication::ShowError(const QString& message) const {
  errorBox_(WithFinalFullStop(message));
}

void ApplyStyleBook(QApplication& application) {
  InitStyleResource();
  application.setWindowIcon(QIcon(":/brevolt/brevolt.ico"));
  application.setStyle(new TBrevoltStyle);
  application.setPalette(DarkPalette());
  QFile sheet(":/brevolt/style.qss");
  if (sheet.open(QIODevice::ReadOnly)) {
    application.setStyleSheet(QString::fromUtf8(sheet.readAll()));
  }
}

}  // namespace brevolt::app
