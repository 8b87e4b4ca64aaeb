/*
 * Runs posted tasks one at a time on its own thread. post and postMerging append to a deque under
 * the mutex and notify; run takes the front entry once its start time has come and runs it with
 * the lock released. Merging only rewrites the back entry. shutdown sets stopping_ and clears the
 * queue; run sees this at its next check, after any running task returns, and the join waits for
 * that.
 */
#include "dev_loop/serial_worker.h"

#include "base/thread_context.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

namespace kel {

SerialWorker::SerialWorker()
    : SerialWorker([](const std::string& error) {
        std::cerr << "kel: a background task failed: " << error << std::endl;
      }) {}

SerialWorker::SerialWorker(FailureReport onFailure)
    : onFailure_(std::move(onFailure)), thread_(withThreadContext([this] { run(); })) {}

SerialWorker::~SerialWorker() {
  shutdown();
}

void SerialWorker::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    // A zero notBefore is always in the past, so the task is ready at once; the empty key keeps it
    // from being merged.
    queue_.push_back({{}, std::move(task), Clock::time_point(), Clock::time_point()});
  }
  wake_.notify_one();
}

bool SerialWorker::postMerging(const std::string& mergeKey, Task task,
                               std::chrono::milliseconds settle,
                               std::chrono::milliseconds longestWait) {
  bool merged = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    const auto now = Clock::now();
    const auto notBefore = now + settle;
    if (!mergeKey.empty() && !queue_.empty() && queue_.back().mergeKey == mergeKey) {
      Queued& waiting = queue_.back();
      waiting.task = std::move(task);  // the newer request carries the current inputs
      // Example: settle 200 ms, longestWait 1 s, requests at 0 and 900 ms: notBefore is 200, then
      // 1100, clipped to the deadline of 1000.
      waiting.notBefore = std::min(std::max(waiting.notBefore, notBefore), waiting.deadline);
      merged = true;
    } else {
      // Taking the larger keeps the deadline at or after the first notBefore.
      const auto deadline = longestWait == kNoLongestWait ? Clock::time_point::max()
                                                          : now + std::max(longestWait, settle);
      queue_.push_back({mergeKey, std::move(task), notBefore, deadline});
    }
  }
  wake_.notify_one();
  return merged;
}

void SerialWorker::shutdown() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

bool SerialWorker::busy() const {
  std::lock_guard lock(mutex_);
  return running_ || !queue_.empty();
}

void SerialWorker::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    // A merge may move the start later while we wait, so look again on every wake.
    if (const auto notBefore = queue_.front().notBefore; Clock::now() < notBefore) {
      wake_.wait_until(lock, notBefore);
      continue;
    }
    Task task = std::move(queue_.front().task);
    queue_.pop_front();
    running_ = true;
    // Released while the task runs, so post and busy do not wait on it; running_ keeps busy true
    // meanwhile.
    lock.unlock();
    runGuarded(task);
    task = nullptr;  // what it holds goes before the next wait
    lock.lock();
    running_ = false;
  }
}

// No exception from the task or from the report leaves this method.
void SerialWorker::runGuarded(Task& task) noexcept {
  std::string failure;
  try {
    task();
    return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  try {
    if (onFailure_) onFailure_(failure);
  } catch (...) {
    // A report that throws has nowhere left to go.
  }
}

}  // namespace kel
