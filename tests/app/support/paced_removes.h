// The real file system with deletions under the test's control: held (each
// waits until released) or slowed, and counted. Put in place with
// UsingFileSystem; it releases what it holds when it goes.
#pragma once

#include "base/file_system.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kel::test {

class PacedRemoves : public FileSystem {
 public:
  ~PacedRemoves() override { release(); }

  void hold();
  void release();
  void slowEachBy(std::chrono::milliseconds delay);
  // Deletions done, and deletions waiting while held.
  long removes();
  long waiting();

  int remove(int folder, const char* path, int flags) override;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::chrono::milliseconds delay_{0};
  long removes_ = 0;
  long waiting_ = 0;
};

}  // namespace kel::test
