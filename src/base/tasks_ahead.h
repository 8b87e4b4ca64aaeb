// Work started ahead of the moment it is needed: tasks run on worker threads
// in the order given, and the caller waits for one only when it needs it. A
// task not started yet when it is needed runs on the caller's thread at once,
// so waiting never takes longer than doing. Internal to the builder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kel {

class TasksAhead {
 public:
  // Starts `threads` workers (fewer when there are fewer tasks) on `tasks`.
  TasksAhead(std::vector<std::function<void()>> tasks, unsigned threads);
  // Waits for the tasks that have begun; the others never run.
  ~TasksAhead();
  TasksAhead(const TasksAhead&) = delete;
  TasksAhead& operator=(const TasksAhead&) = delete;

  // Returns when task `index` has run, rethrowing what it threw.
  void await(std::size_t index);

 private:
  enum class Stage { waiting, running, done };
  void work();
  void run(std::size_t index, std::unique_lock<std::mutex>& lock);

  std::vector<std::function<void()>> tasks_;
  std::vector<Stage> stages_;
  std::vector<std::exception_ptr> errors_;
  std::size_t next_ = 0;  // the first task no thread has taken
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::thread> workers_;
};

}  // namespace kel
