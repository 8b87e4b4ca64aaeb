#include "app/alert_dialog.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QPushButton>
#include <QVBoxLayout>

namespace kel {
namespace {

// Modality kept by hand: while the dialog is open, input meant for other
// windows of the application is swallowed, and a press on them closes the
// dialog without an answer. Qt's own modality would drop such a press before
// anyone could see it.
class OutsideInput : public QObject {
 public:
  explicit OutsideInput(QDialog& dialog) : dialog_(dialog) { qApp->installEventFilter(this); }
  ~OutsideInput() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!isInput(event->type())) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() == &dialog_) return false;
    if (event->type() == QEvent::MouseButtonPress) dialog_.reject();
    return true;
  }

 private:
  static bool isInput(QEvent::Type type) {
    switch (type) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Wheel:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::TouchBegin:
      case QEvent::TabletPress:
        return true;
      default:
        return false;
    }
  }

  QDialog& dialog_;
};

// The style draws no focus mark on a flat button, so a keyboard user could
// not see which plain text button Enter or Space would press. This one draws
// it as the style marks a raised button: an outline in the highlight colour.
class DialogButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    if (!isFlat() || !hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
  }
};

// The default button has the focus from the start, but the style draws the
// focus mark only after a focus change by keyboard, and activating the window
// counts as none: keyboard users could not see what Enter does. So the first
// activation gives the focus to the default button as Tab would.
class FocusMarkOnFirstActivation : public QObject {
 public:
  FocusMarkOnFirstActivation(QDialog& dialog, QPushButton* button)
      : dialog_(dialog), button_(button) {
    if (button_ != nullptr) dialog_.installEventFilter(this);
  }
  ~FocusMarkOnFirstActivation() override { dialog_.removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &dialog_ && event->type() == QEvent::WindowActivate) {
      dialog_.removeEventFilter(this);
      if (QApplication::focusWidget() == nullptr || QApplication::focusWidget() == button_) {
        button_->setFocus(Qt::TabFocusReason);
        dialog_.setAttribute(Qt::WA_KeyboardFocusChange);
      }
    }
    return false;
  }

 private:
  QDialog& dialog_;
  QPushButton* button_;
};

}  // namespace

std::optional<std::size_t> showAlert(QWidget* parent, const QString& title, const QString& text,
                                     const std::vector<AlertButton>& buttons) {
  QDialog dialog(parent);
  dialog.setObjectName("alertDialog");
  dialog.setWindowTitle(title);
  auto* column = new QVBoxLayout(&dialog);
  column->setContentsMargins(24, 20, 24, 16);
  column->setSpacing(14);

  auto* heading = new QLabel(title, &dialog);
  heading->setObjectName("alertTitle");
  QFont headingFont = heading->font();
  headingFont.setPixelSize(20);
  heading->setFont(headingFont);
  column->addWidget(heading);

  auto* body = new QLabel(text, &dialog);
  body->setObjectName("alertText");
  body->setWordWrap(true);
  body->setMinimumWidth(360);
  column->addWidget(body);

  std::optional<std::size_t> answer;
  QPushButton* defaultButton = nullptr;
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  for (std::size_t index = 0; index < buttons.size(); ++index) {
    auto* button = new DialogButton(buttons[index].label, &dialog);
    button->setFlat(!buttons[index].raised);
    button->setAutoDefault(true);  // Enter chooses the button that has the focus
    if (buttons[index].isDefault) {
      button->setDefault(true);
      button->setFocus();
      defaultButton = button;
    }
    QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &answer, index] {
      answer = index;
      dialog.accept();
    });
    row->addWidget(button);
  }
  column->addLayout(row);

  OutsideInput outside(dialog);
  FocusMarkOnFirstActivation focusMark(dialog, defaultButton);
  QEventLoop loop;
  QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
  dialog.show();
  dialog.activateWindow();
  loop.exec(QEventLoop::DialogExec);
  return answer;
}

}  // namespace kel
