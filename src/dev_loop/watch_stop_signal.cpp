/*
 * Sets a stop flag under a mutex and wakes both kinds of waiter: sleepers in waitFor through the
 * condition variable and, on Linux, poll loops through an eventfd that requestStop makes readable.
 */
#include "dev_loop/watch_stop_signal.h"

#include <cstdint>

#ifdef __linux__
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace kel {

WatchStopSignal::WatchStopSignal() {
#ifdef __linux__
  // On failure eventFd_ is negative, and pollDescriptor passes that on.
  eventFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
}

WatchStopSignal::~WatchStopSignal() {
#ifdef __linux__
  if (eventFd_ >= 0) ::close(eventFd_);
#endif
}

void WatchStopSignal::requestStop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
#ifdef __linux__
  if (eventFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(eventFd_, &one, sizeof one);
  }
#endif
}

bool WatchStopSignal::stopRequested() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

bool WatchStopSignal::waitFor(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return stop_; });
}

}  // namespace kel
