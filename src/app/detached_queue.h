// Runs the window's small disk jobs (saving the configuration, looking up the
// dev output folder) one after another, in the order they were posted, on a
// thread that nobody waits for: a disk that hangs (a network home) must
// neither freeze the window nor keep it from closing. The thread lives while
// there is work. Jobs report back through a GuiMailbox, which drops what
// arrives after the window has gone.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kel {

class DetachedQueue : public std::enable_shared_from_this<DetachedQueue> {
 public:
  static std::shared_ptr<DetachedQueue> create();

  // A job that throws ends itself; the next one runs. A job runs with the
  // console and the file system of the thread that posted it.
  void post(std::function<void()> job);

 private:
  DetachedQueue() = default;
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

}  // namespace kel
