/*
 * Blocks SIGINT and SIGTERM in the constructing thread and saves the old mask. wait and waitFor
 * then take a pending stop signal synchronously, and the destructor restores the mask.
 */
#include "cli/stop_signals.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace kel::cli {

StopSignals::StopSignals() {
  sigemptyset(&stopSignals_);
  sigaddset(&stopSignals_, SIGINT);
  sigaddset(&stopSignals_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals_, &previousMask_);
}

StopSignals::~StopSignals() {
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void StopSignals::wait() const {
  int received = 0;
  // sigwait returns an error number rather than -1; the loop repeats until a signal has been
  // taken.
  while (sigwait(&stopSignals_, &received) != 0) {
  }
}

bool StopSignals::waitFor(std::chrono::milliseconds timeout) const {
  // Splits milliseconds into seconds and nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns.
  const timespec span{static_cast<time_t>(timeout.count() / 1000),
                      static_cast<long>(timeout.count() % 1000) * 1'000'000L};
  for (;;) {
    if (sigtimedwait(&stopSignals_, nullptr, &span) >= 0) return true;
    // A timeout ends with EAGAIN and gives false. EINTR waits again with the full span.
    if (errno != EINTR) return false;
  }
}

}  // namespace kel::cli
