// Waiting on a condition that other threads make true, with a generous bound.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kel::test {

inline constexpr std::chrono::seconds kWaitBound{30};

// Polls `condition` until it holds or `bound` has passed; returns its last value.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = kWaitBound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Longer than the watch's own delays (write coalescing, polling interval), so
// anything still to come has arrived. Only for checking that nothing more comes.
inline void letStragglersArrive() {
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
}

}  // namespace kel::test
