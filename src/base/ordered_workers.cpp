#include "ordered_workers.h"

#include "base/work_pool.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

namespace kel {
namespace {

// Producers are tasks on the pool that take items in index order while there
// is room in the window, and end when there is none: a pool thread never
// sits waiting for the consumer. The consumer starts them again as it makes
// room. One lock, and a wake-up only for the consumer when the item it waits
// for is done.
class OrderedRun {
 public:
  OrderedRun(std::size_t count, std::size_t window, unsigned producers,
             const std::function<void(std::size_t)>& produce)
      : count_(count),
        window_(window),
        producers_(producers),
        produce_(produce),
        finished_(count, 0),
        errors_(count) {}

  // The body of one producer task.
  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stop_ || next_ >= count_ || next_ >= consumed_ + window_) {
        --active_;
        return;
      }
      produceNext(lock);
    }
  }

  // How many producers to start now, counted as started.
  unsigned producersWanted() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return 0;
    const std::size_t items = std::min(count_, consumed_ + window_) - std::min(next_, count_);
    const unsigned wanted = static_cast<unsigned>(
        std::min<std::size_t>(producers_ - std::min(active_, producers_), items));
    active_ += wanted;
    return wanted;
  }

  // Waits for item `index`; returns its error, if any. Rather than sit idle
  // while the item is being made elsewhere, the caller makes the next items
  // that no producer has taken, as long as there is room for them.
  std::exception_ptr waitFor(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (finished_[index] == 0) {
      if (!stop_ && next_ < count_ && next_ < consumed_ + window_) {
        produceNext(lock);
        continue;
      }
      awaited_ = index;
      itemFinished_.wait(lock, [&] { return finished_[index] != 0; });
      awaited_ = kNone;
    }
    return errors_[index];
  }

  void consumed(std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    consumed_ = count;
  }

  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  void produceNext(std::unique_lock<std::mutex>& lock) {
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

  const std::size_t count_;
  const std::size_t window_;
  const unsigned producers_;
  const std::function<void(std::size_t)>& produce_;
  std::mutex mutex_;
  std::condition_variable itemFinished_;  // the consumer waits on it
  std::vector<char> finished_;
  std::vector<std::exception_ptr> errors_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  std::size_t awaited_ = kNone;  // the item the consumer waits for
  unsigned active_ = 0;          // producers started and not ended
  bool stop_ = false;
};

}  // namespace

void runOrdered(std::size_t count, std::size_t window,
                const std::function<void(std::size_t)>& produce,
                const std::function<void(std::size_t)>& consume) {
  window = std::max<std::size_t>(window, 1);
  const unsigned producers =
      static_cast<unsigned>(std::min<std::size_t>(currentWorkThreadCount() - 1, count));
  if (producers == 0 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      produce(i);
      consume(i);
    }
    return;
  }

  OrderedRun run(count, window, producers, produce);
  // After `run`, so that every producer has ended (or is dropped unbegun)
  // before the run goes, whichever way this function is left.
  std::vector<WorkTask> started;  // those ended are let go as new ones start
  const auto startProducers = [&] {
    std::erase_if(started, [](const WorkTask& task) { return task.finished(); });
    for (unsigned n = run.producersWanted(); n > 0; --n) {
      started.push_back(submitWork([&run] { run.work(); }));
    }
  };
  try {
    startProducers();
    for (std::size_t i = 0; i < count; ++i) {
      if (std::exception_ptr error = run.waitFor(i)) std::rethrow_exception(error);
      consume(i);
      run.consumed(i + 1);
      startProducers();
    }
  } catch (...) {
    run.stop();
    throw;
  }
}

}  // namespace kel
