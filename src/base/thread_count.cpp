#include "base/thread_count.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace kel {
namespace {

std::atomic<unsigned> chosen{0};

}  // namespace

unsigned hardwareThreadCount() {
  // Asked once: the C library reads it from /sys on every call.
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

unsigned buildThreadCount() {
  const unsigned count = chosen.load(std::memory_order_relaxed);
  return count != 0 ? count : hardwareThreadCount();
}

void setWorkThreadCount(unsigned count) {
  chosen.store(count, std::memory_order_relaxed);
}

}  // namespace kel
