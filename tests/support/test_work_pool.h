// A work pool for the code under test: `threads` threads in total, installed
// as the calling thread's current pool while it lives; 0: no pool at all.
#pragma once

#include "base/work_pool.h"

#include <optional>

namespace kel::test {

class TestWorkPool {
 public:
  explicit TestWorkPool(unsigned threads) {
    if (threads == 0) return;
    pool_.emplace(threads);
    using_.emplace(*pool_);
  }

 private:
  std::optional<WorkPool> pool_;
  std::optional<UsingWorkPool> using_;
};

}  // namespace kel::test
