// One background thread that runs posted tasks one after another, in the
// order they were posted. A task posted with a merge key replaces a task with
// the same key that is still waiting at the end of the queue, so a burst of
// identical requests collapses into one run that starts after the last of them.
// This is the build queue: one running build plus one merged pending build.
// Its tasks run with the console and the file system of the thread that made
// it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kel {

class SerialWorker {
 public:
  using Task = std::function<void()>;
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kNoLongestWait = std::chrono::milliseconds::max();

  // A task that throws ends itself, not the process: its error's text goes
  // to `onFailure` (on the worker's thread), and the next task runs.
  using FailureReport = std::function<void(const std::string& error)>;
  // Failures go to standard error.
  SerialWorker();
  explicit SerialWorker(FailureReport onFailure);
  // Lets the running task finish, drops the waiting ones and joins.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(Task task);
  // Returns true when the task was merged into one already waiting. The task
  // starts no sooner than `settle` after the last request merged into it, so
  // a burst of requests that arrive closer together than that ends in one run;
  // but no later than `longestWait` after the first of them (or at once when
  // the task before it ends after that), so a burst that never ends cannot
  // put it off for ever.
  bool postMerging(const std::string& mergeKey, Task task,
                   std::chrono::milliseconds settle = std::chrono::milliseconds(0),
                   std::chrono::milliseconds longestWait = kNoLongestWait);
  // Drops waiting tasks, waits for the running one and ends the thread.
  void shutdown();
  // True while a task runs or waits.
  bool busy() const;

 private:
  struct Queued {
    std::string mergeKey;  // empty: never merged
    Task task;
    Clock::time_point notBefore;
    Clock::time_point deadline;  // notBefore never moves past it
  };
  void run();
  void runGuarded(Task& task) noexcept;

  FailureReport onFailure_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  bool running_ = false;
  bool stopping_ = false;
  // Last: the thread starts in the constructor and uses every member above.
  std::thread thread_;
};

}  // namespace kel
