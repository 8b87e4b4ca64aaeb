// A bounded number of places for connections that wait by design (held
// requests, event streams), shared by the I/O threads.
#pragma once

#include <atomic>
#include <cstddef>

namespace kel {

class Slots {
 public:
  explicit Slots(std::size_t max) : max_(max) {}
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  // False when all are taken.
  bool tryTake() {
    auto used = used_.load();
    do {
      if (used >= max_) return false;
    } while (!used_.compare_exchange_weak(used, used + 1));
    return true;
  }
  void release() { used_.fetch_sub(1); }

 private:
  const std::size_t max_;
  std::atomic<std::size_t> used_{0};
};

}  // namespace kel
