// Starts the threads of every work pool made while it lives, counting them,
// and fails the start numbered `failAt` (from 0) when asked to.
#pragma once

#include "base/work_pool_internal.h"

#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>

namespace kel::test {

class CountingStarter {
 public:
  explicit CountingStarter(unsigned failAt = ~0u) : failAt_(failAt) {}
  unsigned started() const { return started_; }
  unsigned running() const { return running_; }

 private:
  const unsigned failAt_;
  std::atomic<unsigned> attempts_{0};
  std::atomic<unsigned> started_{0};
  std::atomic<unsigned> running_{0};
  detail::ScopedThreadStarter scope_{[this](std::function<void()> body) {
    if (attempts_++ == failAt_) throw std::system_error(EAGAIN, std::generic_category());
    ++started_;
    ++running_;
    return std::thread([this, body = std::move(body)] {
      body();
      --running_;
    });
  }};
};

}  // namespace kel::test
