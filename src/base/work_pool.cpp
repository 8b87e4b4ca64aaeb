#include "work_pool.h"
#include "work_pool_internal.h"

#include "base/console.h"
#include "base/file_system.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kel {
namespace detail {

// One task. Whoever moves it from `waiting` on (a worker, an awaiter or a
// handle going away) owns running or dropping it; the queue may still hold
// it afterwards and then passes it over.
struct WorkItem {
  enum Stage : int { waiting, running, done, dropped };

  // It runs with the console and the file system of the thread that
  // submitted it.
  explicit WorkItem(std::function<void()> body)
      : work(std::move(body)), console(currentConsole()), files(&currentFileSystem()) {}

  bool claim(Stage to) {
    int expected = waiting;
    return stage.compare_exchange_strong(expected, to, std::memory_order_acq_rel);
  }

  // Runs the task once claimed for running.
  void run() {
    std::exception_ptr thrown;
    try {
      const UsingConsole usingConsole(console);
      const UsingFileSystem usingFiles(*files);
      work();
    } catch (...) {
      thrown = std::current_exception();
    }
    work = nullptr;  // what it refers to may go once it is done
    console = nullptr;
    std::lock_guard lock(mutex);
    error = thrown;
    stage.store(done, std::memory_order_release);
    if (awaiters > 0) finished.notify_all();
  }

  void waitUntilDone() {
    if (stage.load(std::memory_order_acquire) == done) return;
    std::unique_lock lock(mutex);
    ++awaiters;
    finished.wait(lock, [&] { return stage.load(std::memory_order_relaxed) == done; });
    --awaiters;
  }

  std::function<void()> work;
  std::shared_ptr<const ConsoleSink> console;
  FileSystem* files;
  std::atomic<int> stage{waiting};
  std::exception_ptr error;  // set before `done`
  std::mutex mutex;
  std::condition_variable finished;
  int awaiters = 0;
};

namespace {

std::mutex starterMutex;
ThreadStarter* replacedStarter = nullptr;

std::thread startThread(std::function<void()> body) {
  std::lock_guard lock(starterMutex);
  if (replacedStarter != nullptr) return (*replacedStarter)(std::move(body));
  return std::thread(std::move(body));
}

}  // namespace

ScopedThreadStarter::ScopedThreadStarter(ThreadStarter starter) {
  std::lock_guard lock(starterMutex);
  replacedStarter = new ThreadStarter(std::move(starter));
}

ScopedThreadStarter::~ScopedThreadStarter() {
  std::lock_guard lock(starterMutex);
  delete replacedStarter;
  replacedStarter = nullptr;
}

}  // namespace detail

namespace {

thread_local WorkPool* currentPool = nullptr;

}  // namespace

struct WorkPool::Queue {
  // Workers wake only when there is something for them: waking a thread
  // costs more than a small task on machines where it is a trip through the
  // hypervisor.
  void push(std::shared_ptr<detail::WorkItem> item) {
    {
      std::lock_guard lock(mutex);
      items.push_back(std::move(item));
      if (idle == 0) return;
    }
    ready.notify_one();
  }

  void work(WorkPool* pool) {
    currentPool = pool;
    std::unique_lock lock(mutex);
    for (;;) {
      while (!stopping && items.empty()) {
        ++idle;
        ready.wait(lock);
        --idle;
      }
      if (stopping) return;
      std::shared_ptr<detail::WorkItem> item = std::move(items.front());
      items.pop_front();
      if (!item->claim(detail::WorkItem::running)) continue;  // awaited or dropped meanwhile
      lock.unlock();
      item->run();
      item.reset();
      lock.lock();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    ready.notify_all();
    for (std::thread& worker : workers) worker.join();
    workers.clear();
  }

  unsigned threads = 1;
  std::vector<std::thread> workers;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::shared_ptr<detail::WorkItem>> items;
  unsigned idle = 0;
  bool stopping = false;
};

WorkPool::WorkPool(unsigned threads) : queue_(std::make_unique<Queue>()) {
  queue_->threads = threads == 0 ? 1 : threads;
  queue_->workers.reserve(queue_->threads - 1);
  try {
    for (unsigned i = 1; i < queue_->threads; ++i) {
      queue_->workers.push_back(detail::startThread([this] { queue_->work(this); }));
    }
  } catch (const std::system_error& error) {
    queue_->stop();
    throw std::system_error(error.code(), "cannot start a work thread");
  } catch (...) {
    queue_->stop();
    throw;
  }
}

WorkPool::~WorkPool() {
  queue_->stop();
}

unsigned WorkPool::threadCount() const {
  return queue_->threads;
}

UsingWorkPool::UsingWorkPool(WorkPool& pool) : previous_(currentPool) {
  currentPool = &pool;
}

UsingWorkPool::~UsingWorkPool() {
  currentPool = previous_;
}

unsigned currentWorkThreadCount() {
  return currentPool == nullptr ? 1 : currentPool->threadCount();
}

WorkTask submitWork(std::function<void()> work) {
  auto item = std::make_shared<detail::WorkItem>(std::move(work));
  // With no worker to take it, the task waits for its awaiter.
  if (currentPool != nullptr && currentPool->threadCount() > 1) currentPool->queue_->push(item);
  return WorkTask(std::move(item));
}

WorkTask& WorkTask::operator=(WorkTask&& other) noexcept {
  if (this != &other) {
    release();
    item_ = std::move(other.item_);
  }
  return *this;
}

WorkTask::~WorkTask() {
  release();
}

void WorkTask::release() noexcept {
  if (!item_) return;
  if (item_->claim(detail::WorkItem::dropped)) {
    item_->work = nullptr;
  } else {
    item_->waitUntilDone();
  }
  item_.reset();
}

void WorkTask::await() {
  if (item_->claim(detail::WorkItem::running)) {
    item_->run();
  } else {
    item_->waitUntilDone();
  }
  if (item_->error) std::rethrow_exception(item_->error);
}

bool WorkTask::finished() const {
  return item_ && item_->stage.load(std::memory_order_acquire) == detail::WorkItem::done;
}

}  // namespace kel
