// Decides when a running build's progress is worth showing: not before the
// build has run for a while (a quick build shows nothing, so nothing flashes),
// and then not more often than a display can follow.
#pragma once

#include <chrono>

namespace kel {

class ProgressGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kDelay{500};
  static constexpr std::chrono::milliseconds kInterval{100};

  // The build starts now.
  explicit ProgressGate(Clock::duration delay = kDelay, Clock::duration interval = kInterval,
                        Clock::time_point start = Clock::now())
      : start_(start), delay_(delay), interval_(interval) {}

  // True when progress reported at `now` is to be shown.
  bool open(Clock::time_point now = Clock::now()) {
    if (now - start_ < delay_) return false;
    if (shown_ && now - lastShown_ < interval_) return false;
    shown_ = true;
    lastShown_ = now;
    return true;
  }
  // Whether anything was shown, so that the end of the build has it to erase.
  bool shownAny() const { return shown_; }

 private:
  Clock::time_point start_;
  Clock::duration delay_;
  Clock::duration interval_;
  Clock::time_point lastShown_;
  bool shown_ = false;
};

}  // namespace kel
