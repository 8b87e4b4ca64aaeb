/*
 * Wraps FileSystem::remove with a gate and a delay, both guarded by one mutex. hold makes each
 * removal wait on the condition variable until release, slowEachBy adds a sleep before each one,
 * and counters report parked and finished deletions.
 */
#include "support/paced_removes.h"

#include <thread>

namespace kel::test {

void PacedRemoves::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void PacedRemoves::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Clearing held_ under the lock and then notifying wakes every parked remove at once.
  changed_.notify_all();
}

void PacedRemoves::slowEachBy(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

long PacedRemoves::removes() {
  std::lock_guard lock(mutex_);
  return removes_;
}

long PacedRemoves::waiting() {
  std::lock_guard lock(mutex_);
  return waiting_;
}

int PacedRemoves::remove(int folder, const char* path, int flags) {
  std::chrono::milliseconds delay;
  {
    std::unique_lock lock(mutex_);
    ++waiting_;
    // waiting_ counts callers blocked here, so a test can poll waiting() to know a deletion is
    // parked.
    changed_.wait(lock, [this] { return !held_; });
    --waiting_;
    delay = delay_;
  }
  // The sleep and the real removal run outside the lock, so hold, release and the counters never
  // block on them.
  std::this_thread::sleep_for(delay);
  const int result = FileSystem::remove(folder, path, flags);
  std::lock_guard lock(mutex_);
  // A removal is counted after it runs, whatever its result.
  ++removes_;
  return result;
}

}  // namespace kel::test
