// The threads a build works on: one pool, made at the start of the build and
// shared by everything in it (listings, composition, packages, archives, the
// gzip streams). Work is handed to the current pool with submitWork; work
// that itself submits work, at any depth, uses the same threads, so a build
// never runs more threads than it was given.
//
//   WorkPool pool(threadCountOr(chosen));  // may throw std::system_error
//   const UsingWorkPool using_(pool);
//   WorkTask task = submitWork([&] { ... });
//   ...
//   task.await();
//
// Waiting for a task that no thread has begun runs it on the waiting thread,
// so nested work cannot wait for a thread that waits for it. With no pool
// installed, or a pool of one thread, every task runs when it is awaited,
// on the awaiting thread, in a fixed order. Wherever it runs, a task has the
// console and the file system of the thread that submitted it.
#pragma once

#include <functional>
#include <memory>

namespace kel {

namespace detail {
struct WorkItem;
}

// A piece of work handed to the current pool.
class WorkTask {
 public:
  WorkTask() = default;
  WorkTask(WorkTask&& other) noexcept = default;
  WorkTask& operator=(WorkTask&& other) noexcept;
  // A task that no thread has begun never runs; one running is waited for,
  // so that what it refers to may go right after.
  ~WorkTask();

  // Returns when the task has run, rethrowing what it threw (every time).
  // A task that no thread has begun runs here, on the calling thread.
  void await();

  // Whether the task has run to its end (a quick look, no waiting).
  bool finished() const;

 private:
  friend WorkTask submitWork(std::function<void()> work);
  explicit WorkTask(std::shared_ptr<detail::WorkItem> item) : item_(std::move(item)) {}
  void release() noexcept;

  std::shared_ptr<detail::WorkItem> item_;
};

// Hands `work` to the current pool of this thread.
[[nodiscard]] WorkTask submitWork(std::function<void()> work);

// How many threads the current pool works on, the calling thread counted:
// 1 when no pool is installed.
unsigned currentWorkThreadCount();

class WorkPool {
 public:
  // A pool of `threads` threads in total (at least 1): the thread that
  // awaits is one of them, so `threads` - 1 workers are started. When one
  // cannot start, those already started are joined and std::system_error
  // says so.
  explicit WorkPool(unsigned threads);
  // Stops the workers; work that no thread has begun is left to its awaiters.
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  unsigned threadCount() const;

 private:
  friend WorkTask submitWork(std::function<void()> work);
  struct Queue;
  std::unique_ptr<Queue> queue_;
};

// Makes `pool` the current pool of the calling thread while it lives (the
// pool's own workers have it as theirs).
class UsingWorkPool {
 public:
  explicit UsingWorkPool(WorkPool& pool);
  ~UsingWorkPool();
  UsingWorkPool(const UsingWorkPool&) = delete;
  UsingWorkPool& operator=(const UsingWorkPool&) = delete;

 private:
  WorkPool* previous_;
};

}  // namespace kel
