// Caps the number of open connections. At the cap the acceptor stops
// accepting (new clients wait in the listen backlog, and the server closes an
// idle connection for each) and is resumed as soon as a connection closes.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace kel {

class ConnectionLimiter {
 public:
  // `resumeAccepting` is called from the thread that closed a connection.
  ConnectionLimiter(std::size_t maxConnections, std::function<void()> resumeAccepting)
      : max_(maxConnections), resumeAccepting_(std::move(resumeAccepting)) {}

  // Asked by the acceptor before each accept. False: at the cap; the acceptor
  // waits until `resumeAccepting` is called (exactly once).
  bool mayAccept() {
    if (open_.load() < max_) return true;
    paused_.store(true);
    // A connection may have closed before it could see the pause.
    return open_.load() < max_ && paused_.exchange(false);
  }

  void opened() { open_.fetch_add(1); }

  void closed() {
    open_.fetch_sub(1);
    if (paused_.exchange(false) && !shutDown_.load()) resumeAccepting_();
  }

  // From now on `resumeAccepting` is never called (the server is going away).
  void shutDown() { shutDown_.store(true); }

 private:
  const std::size_t max_;
  const std::function<void()> resumeAccepting_;
  std::atomic<std::size_t> open_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> shutDown_{false};
};

}  // namespace kel
