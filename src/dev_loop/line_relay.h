// Hands text lines from any thread to whoever listens now. A sink made before
// its listener exists (the process's server is made before the window) stays
// safe to call after the listener has gone: lines then go nowhere.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace kel {

class LineRelay {
 public:
  using Listener = std::function<void(const std::string&)>;

  void listen(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
  }
  // Returns once no call of the previous listener runs any more.
  void stopListening() { listen({}); }

  void send(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (listener_) listener_(line);
  }

  // A sink that keeps the relay alive for as long as it is held.
  static std::function<void(const std::string&)> sinkOf(std::shared_ptr<LineRelay> relay) {
    return [relay = std::move(relay)](const std::string& line) { relay->send(line); };
  }

 private:
  std::mutex mutex_;
  Listener listener_;
};

}  // namespace kel
