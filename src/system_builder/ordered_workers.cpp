/*
 * Runs `produce` for items 0 to count-1 on worker threads while the calling thread calls `consume`
 * for them strictly in index order. OrderedRun holds the shared state: workers claim the next
 * index under its mutex and record each item's completion and exception. The consumer waits on
 * each index in turn and reports its progress, so producers stay at most `window` items ahead of
 * it.
 */
#include "ordered_workers.h"
#include "ordered_workers_internal.h"

#include "base/thread_count.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kel {
namespace {

class OrderedRun {
 public:
  OrderedRun(std::size_t count, std::size_t window, const std::function<void(std::size_t)>& produce)
      : count_(count), window_(window), produce_(produce), finished_(count, 0), errors_(count) {}

  void work() {
    for (;;) {
      std::size_t index;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // With window 64 and 10 items consumed, indices up to 73 may be claimed; then a worker
        // sleeps until consumed() moves the limit.
        changed_.wait(lock,
                      [&] { return stop_ || next_ >= count_ || next_ < consumed_ + window_; });
        // Stop is checked only before claiming, so a worker already inside produce_ finishes that
        // item first.
        if (stop_ || next_ >= count_) return;
        index = next_++;
      }
      std::exception_ptr error;
      try {
        produce_(index);
      } catch (...) {
        error = std::current_exception();
      }
      // The error is stored, not thrown, so it reaches the caller only when the consumer gets to
      // that index, after every earlier item is consumed.
      std::lock_guard<std::mutex> lock(mutex_);
      errors_[index] = error;
      finished_[index] = 1;
      changed_.notify_all();
    }
  }

  // Waits for item `index`; returns its error, if any.
  std::exception_ptr waitFor(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finished_[index] != 0; });
    return errors_[index];
  }

  void consumed(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    consumed_ = count;
    changed_.notify_all();
  }

  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

 private:
  const std::size_t count_;
  const std::size_t window_;
  // Held by reference: the run must not outlive the function given to runOrderedWith.
  const std::function<void(std::size_t)>& produce_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<char> finished_;
  std::vector<std::exception_ptr> errors_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  bool stop_ = false;
};

}  // namespace

namespace detail {

void runOrderedWith(const ThreadStarter& startThread, std::size_t count, unsigned threads,
                    std::size_t window, const std::function<void(std::size_t)>& produce,
                    const std::function<void(std::size_t)>& consume) {
  // Zero threads means the hardware count; one thread, or at most one item, alternates produce and
  // consume on the calling thread with no workers.
  if (threads == 0) threads = hardwareThreadCount();
  window = std::max<std::size_t>(window, 1);
  if (threads == 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      produce(i);
      consume(i);
    }
    return;
  }

  OrderedRun run(count, window, produce);
  std::vector<std::thread> workers;
  // Whatever fails from here on, also starting a thread, the workers already
  // running are stopped and joined before the error leaves: a joinable
  // std::thread destroyed on the way out would end the process.
  try {
    // No more workers are started than there are items.
    const unsigned wanted = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    for (unsigned t = 0; t < wanted; ++t) workers.push_back(startThread([&run] { run.work(); }));
    for (std::size_t i = 0; i < count; ++i) {
      if (std::exception_ptr error = run.waitFor(i)) std::rethrow_exception(error);
      consume(i);
      run.consumed(i + 1);
    }
  } catch (...) {
    run.stop();
    for (std::thread& worker : workers) worker.join();
    throw;
  }
  for (std::thread& worker : workers) worker.join();
}

}  // namespace detail

void runOrdered(std::size_t count, unsigned threads, std::size_t window,
                const std::function<void(std::size_t)>& produce,
                const std::function<void(std::size_t)>& consume) {
  detail::runOrderedWith([](std::function<void()> body) { return std::thread(std::move(body)); },
                         count, threads, window, produce, consume);
}

}  // namespace kel
