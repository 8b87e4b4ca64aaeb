/*
 * Runs posted jobs in order on one detached thread at a time: post queues under the mutex and
 * starts a draining thread when none runs, and drain empties the queue, then ends.
 */
#include "app/detached_queue.h"

#include "base/thread_context.h"

#include <iostream>
#include <thread>

namespace kel {

std::shared_ptr<DetachedQueue> DetachedQueue::create() {
  return std::shared_ptr<DetachedQueue>(new DetachedQueue());
}

void DetachedQueue::post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(withThreadContext(std::move(job)));
  if (draining_) return;
  draining_ = true;
  // The thread holds the queue, not the other way round: whoever posted can
  // go while a job still hangs.
  try {
    std::thread([self = shared_from_this()] { self->drain(); }).detach();
  } catch (...) {
    // The pushed job is undone too, so a failed post leaves the queue as it was and the next post
    // tries a thread again.
    draining_ = false;
    jobs_.pop_back();
    throw;
  }
}

void DetachedQueue::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      // Cleared under the same lock that post checks, so no job is ever left queued without a
      // thread.
      if (jobs_.empty()) {
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (const std::exception& error) {
      std::cerr << "kel-devtool: a background job failed: " << error.what() << std::endl;
    } catch (...) {
      std::cerr << "kel-devtool: a background job failed" << std::endl;
    }
  }
}

}  // namespace kel
