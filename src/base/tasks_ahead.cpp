/*
 * Runs tasks on worker threads, each taken in index order under one mutex. await runs a
 * still-waiting task on the caller's thread, waits on the shared condition variable until it is
 * done, then rethrows its error. The destructor sets stopping_ so no new task starts, then joins.
 */
#include "tasks_ahead.h"

#include <algorithm>

namespace kel {

TasksAhead::TasksAhead(std::vector<std::function<void()>> tasks, unsigned threads)
    : tasks_(std::move(tasks)), stages_(tasks_.size(), Stage::waiting), errors_(tasks_.size()) {
  const std::size_t count = std::min<std::size_t>(threads, tasks_.size());
  try {
    for (std::size_t t = 0; t < count; ++t) workers_.emplace_back([this] { work(); });
  } catch (...) {
    // Fewer workers than asked for: the tasks they leave run on await().
  }
}

TasksAhead::~TasksAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  for (std::thread& worker : workers_) worker.join();
}

void TasksAhead::run(std::size_t index, std::unique_lock<std::mutex>& lock) {
  stages_[index] = Stage::running;
  lock.unlock();
  std::exception_ptr error;
  try {
    tasks_[index]();
  } catch (...) {
    error = std::current_exception();
  }
  lock.lock();
  errors_[index] = error;
  stages_[index] = Stage::done;
  finished_.notify_all();
}

void TasksAhead::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (next_ < tasks_.size() && stages_[next_] != Stage::waiting) ++next_;
    if (stopping_ || next_ >= tasks_.size()) return;
    run(next_, lock);
  }
}

void TasksAhead::await(std::size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A task already running on a worker is waited for instead; its notify_all wakes this wait.
  if (stages_[index] == Stage::waiting) run(index, lock);
  finished_.wait(lock, [&] { return stages_[index] == Stage::done; });
  if (errors_[index]) std::rethrow_exception(errors_[index]);
}

}  // namespace kel
