#include "app/gui_mailbox.h"

#include <QMetaObject>

namespace kel {

void GuiMailbox::post(std::function<void()> task) {
  // Under the lock the receiver cannot finish closing, so it is alive while
  // the task is queued; Qt drops queued tasks of a receiver deleted later.
  std::lock_guard lock(mutex_);
  if (receiver_ != nullptr) {
    QMetaObject::invokeMethod(receiver_, std::move(task), Qt::QueuedConnection);
  }
}

void GuiMailbox::close() {
  std::lock_guard lock(mutex_);
  receiver_ = nullptr;
}

}  // namespace kel
