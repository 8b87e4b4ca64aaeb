// The stop request of a watch thread: a flag that sleeping loops can wait on,
// plus a file descriptor that poll() can wait on (Linux), so either kind of
// loop wakes at once when the watch is cancelled.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kel {

class WatchStopSignal {
 public:
  WatchStopSignal();
  ~WatchStopSignal();
  WatchStopSignal(const WatchStopSignal&) = delete;
  WatchStopSignal& operator=(const WatchStopSignal&) = delete;

  void requestStop();
  bool stopRequested() const;
  // Sleeps up to `timeout`; true when a stop was requested.
  bool waitFor(std::chrono::milliseconds timeout) const;
  // Readable once a stop was requested; -1 where there is no such descriptor.
  int pollDescriptor() const { return eventFd_; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stop_ = false;
  int eventFd_ = -1;
};

}  // namespace kel
