// Hands the watch's changes from its thread to the GUI thread in batches:
// however many changes arrive at once (2,000 on a branch switch), the GUI
// thread gets one queued call for all that arrived before it ran, not one
// call per change. Order is kept: a batch is delivered before anything that
// the watch's thread queues after adding to it.
#pragma once

#include "dev_loop/directory_watch.h"

#include <functional>
#include <mutex>
#include <vector>

namespace kel {

class ChangeBatches {
 public:
  using Deliver = std::function<void(std::vector<WatchEvent>)>;
  // `post` queues a call for the GUI thread; `deliver` runs there.
  ChangeBatches(std::function<void(std::function<void()>)> post, Deliver deliver)
      : post_(std::move(post)), deliver_(std::move(deliver)) {}

  // On the watch's thread.
  void add(const WatchEvent& event);
  // Forgets changes not delivered yet (of a watch that has ended).
  void drop();

 private:
  void deliverWaiting();

  std::function<void(std::function<void()>)> post_;
  Deliver deliver_;
  std::mutex mutex_;
  std::vector<WatchEvent> waiting_;
};

}  // namespace kel
