// Delivers work from a thread that may outlive its receiver (a read that
// hangs on a slow network home, for example) to the receiver's thread, or
// nowhere once the receiver has closed the mailbox. Held by both sides.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace kel {

class GuiMailbox {
 public:
  explicit GuiMailbox(QObject* receiver) : receiver_(receiver) {}

  // Queues `task` for the receiver's thread unless the mailbox is closed.
  void post(std::function<void()> task);
  // Called by the receiver before it goes; nothing is queued after it returns.
  void close();

 private:
  std::mutex mutex_;
  QObject* receiver_;
};

}  // namespace kel
