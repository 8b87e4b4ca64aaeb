#include "app/change_batches.h"

#include <utility>

namespace kel {

void ChangeBatches::add(const WatchEvent& event) {
  bool first = false;
  {
    std::lock_guard lock(mutex_);
    first = waiting_.empty();
    waiting_.push_back(event);
  }
  // A call is already queued for the others; it takes this one along.
  if (first) post_([this] { deliverWaiting(); });
}

void ChangeBatches::drop() {
  std::lock_guard lock(mutex_);
  waiting_.clear();
}

void ChangeBatches::deliverWaiting() {
  std::vector<WatchEvent> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(waiting_);
  }
  if (!batch.empty()) deliver_(std::move(batch));
}

}  // namespace kel
