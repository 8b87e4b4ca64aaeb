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

// One lock, and a wake-up only for a thread that waits for exactly what
// changed: the consumer for the item it needs, a worker for room in the
// window. Waking every thread at every step costs more than the steps on
// machines where a wake-up is a trip through the hypervisor.
class OrderedRun {
 public:
  OrderedRun(std::size_t count, std::size_t window, const std::function<void(std::size_t)>& produce)
      : count_(count), window_(window), produce_(produce), finished_(count, 0), errors_(count) {}

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (!stop_ && next_ < count_ && next_ >= consumed_ + window_) {
        ++idleWorkers_;
        roomInWindow_.wait(lock);
        --idleWorkers_;
      }
      if (stop_ || next_ >= count_) return;
      const std::size_t index = next_++;
      lock.unlock();
      std::exception_ptr error;
      try {
        produce_(index);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      errors_[index] = error;
      finished_[index] = 1;
      if (awaited_ == index) itemFinished_.notify_one();
    }
  }

  // Waits for item `index`; returns its error, if any.
  std::exception_ptr waitFor(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    awaited_ = index;
    itemFinished_.wait(lock, [&] { return finished_[index] != 0; });
    awaited_ = kNone;
    return errors_[index];
  }

  void consumed(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    consumed_ = count;
    if (idleWorkers_ > 0) roomInWindow_.notify_all();
  }

  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    roomInWindow_.notify_all();
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  const std::size_t count_;
  const std::size_t window_;
  const std::function<void(std::size_t)>& produce_;
  std::mutex mutex_;
  std::condition_variable itemFinished_;  // the consumer waits on it
  std::condition_variable roomInWindow_;  // idle workers wait on it
  std::vector<char> finished_;
  std::vector<std::exception_ptr> errors_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  std::size_t awaited_ = kNone;  // the item the consumer waits for
  std::size_t idleWorkers_ = 0;
  bool stop_ = false;
};

}  // namespace

namespace detail {

void runOrderedWith(const ThreadStarter& startThread, std::size_t count, unsigned threads,
                    std::size_t window, const std::function<void(std::size_t)>& produce,
                    const std::function<void(std::size_t)>& consume) {
  if (threads == 0) threads = buildThreadCount();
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
