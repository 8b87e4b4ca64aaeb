#include "base/thread_count.h"

#include <algorithm>
#include <thread>

namespace kel {

unsigned hardwareThreadCount() {
  static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

}  // namespace kel
