#include "base/thread_count.h"

#include <algorithm>
#include <thread>

namespace kel {
unsigned hardwareThreadCount() {
  // Asked once: the C library reads it from /sys on every call.
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

unsigned threadCountOr(unsigned chosen) {
  return chosen != 0 ? chosen : hardwareThreadCount();
}

}  // namespace kel
