// The way a WorkPool starts its threads, open so that tests can count the
// threads a build starts and make starting one fail.
#pragma once

#include <functional>
#include <thread>

namespace kel::detail {

using ThreadStarter = std::function<std::thread(std::function<void()>)>;

// Puts `starter` in place of std::thread's constructor for every pool made
// while it lives, on any thread. Tests only; not for two at once.
class ScopedThreadStarter {
 public:
  explicit ScopedThreadStarter(ThreadStarter starter);
  ~ScopedThreadStarter();
  ScopedThreadStarter(const ScopedThreadStarter&) = delete;
  ScopedThreadStarter& operator=(const ScopedThreadStarter&) = delete;
};

}  // namespace kel::detail
