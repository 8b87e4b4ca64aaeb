// One background thread that runs posted tasks one after another, in the
// order they were posted. A task posted with a merge key replaces a task with
// the same key that is still waiting at the end of the queue, so a burst of
// identical requests collapses into one run that starts after the last of them.
#pragma once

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

  SerialWorker();
  // Lets the running task finish, drops the waiting ones and joins.
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void post(Task task);
  // Returns true when the task was merged into one already waiting.
  bool postMerging(const std::string& mergeKey, Task task);
  // Drops waiting tasks, waits for the running one and ends the thread.
  void shutdown();

 private:
  struct Queued {
    std::string mergeKey;  // empty: never merged
    Task task;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kel
