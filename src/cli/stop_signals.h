// Ctrl-C and SIGTERM as requests to stop, received by one waiting thread.
// Blocked from construction on, so that threads started afterwards inherit
// the mask and the signals reach the waiting thread only.
#pragma once

#include <signal.h>

#include <chrono>

namespace kel::cli {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();  // restores the previous mask
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits for SIGINT or SIGTERM.
  void wait() const;
  // True when one arrived within `timeout`.
  bool waitFor(std::chrono::milliseconds timeout) const;

 private:
  sigset_t stopSignals_;
  sigset_t previousMask_;
};

}  // namespace kel::cli
