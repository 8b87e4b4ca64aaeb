#include "dev_loop/serial_worker.h"

#include <algorithm>
#include <utility>

namespace kel {

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  shutdown();
}

void SerialWorker::post(Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back({{}, std::move(task), Clock::time_point()});
  }
  wake_.notify_one();
}

bool SerialWorker::postMerging(const std::string& mergeKey, Task task,
                               std::chrono::milliseconds settle) {
  bool merged = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    const auto notBefore = Clock::now() + settle;
    if (!mergeKey.empty() && !queue_.empty() && queue_.back().mergeKey == mergeKey) {
      queue_.back().task = std::move(task);  // the newer request carries the current inputs
      queue_.back().notBefore = std::max(queue_.back().notBefore, notBefore);
      merged = true;
    } else {
      queue_.push_back({mergeKey, std::move(task), notBefore});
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
    lock.unlock();
    task();
    lock.lock();
    running_ = false;
  }
}

}  // namespace kel
