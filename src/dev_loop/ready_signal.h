// A one-way flag that threads can wait on, cancellably: "the watch has its
// starting point", so that a build never starts before the watch that is to
// report the edits made during it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kel {

class ReadySignal {
 public:
  void set() {
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
  }
  // True once set; false when `stop` was requested first.
  bool wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    return changed_.wait(lock, stop, [this] { return ready_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool ready_ = false;
};

}  // namespace kel
