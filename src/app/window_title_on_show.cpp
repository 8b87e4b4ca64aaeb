/*
 * Sets a title on a window's first Show event through a one-shot event filter that removes and
 * deletes itself.
 */
#include "app/window_title_on_show.h"

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace kel {
namespace {

class TitleOnFirstShow : public QObject {
 public:
  // Parented to the window, so it is destroyed with a window that is never shown.
  TitleOnFirstShow(QWidget& window, QString title) : QObject(&window), title_(std::move(title)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      static_cast<QWidget*>(watched)->setWindowTitle(title_);
      watched->removeEventFilter(this);
      deleteLater();
    }
    // Returning false lets the Show event reach the window as usual.
    return false;
  }

 private:
  QString title_;
};

}  // namespace

void setTitleWhenFirstShown(QWidget& window, const QString& title) {
  new TitleOnFirstShow(window, title);
}

}  // namespace kel
