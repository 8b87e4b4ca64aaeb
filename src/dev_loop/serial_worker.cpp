#include "app/serial_worker.h"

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
    queue_.push_back({{}, std::move(task)});
  }
  wake_.notify_one();
}

bool SerialWorker::postMerging(const std::string& mergeKey, Task task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    if (!mergeKey.empty() && !queue_.empty() && queue_.back().mergeKey == mergeKey) {
      queue_.back().task = std::move(task);  // the newer request carries the current inputs
      return true;
    }
    queue_.push_back({mergeKey, std::move(task)});
  }
  wake_.notify_one();
  return false;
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

void SerialWorker::run() {
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front().task);
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace kel
