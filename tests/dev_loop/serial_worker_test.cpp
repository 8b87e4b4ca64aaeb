// The build queue that keeps builds and clearing apart: order, merging of
// waiting build requests, settling of bursts, and shutdown.
#include "dev_loop/serial_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "wait_until.h"

namespace kel {
namespace {

using test::waitUntil;
using Lines = std::vector<std::string>;

// Holds the worker inside a task until released.
class Gate {
 public:
  void enterAndWait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool waitUntilEntered() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kWaitBound, [this] { return entered_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  Lines entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  Lines entries_;
};

TEST(SerialWorker, RequestsDuringARunMergeIntoOneLaterRunWithTheNewestInputs) {
  SerialWorker worker;
  Gate gate;
  Journal journal;
  worker.postMerging("build", [&] {
    journal.add("build 1");
    gate.enterAndWait();
  });
  ASSERT_TRUE(gate.waitUntilEntered());
  for (int request = 2; request <= 5; ++request) {
    const bool merged = worker.postMerging(
        "build", [&, request] { journal.add("build " + std::to_string(request)); });
    EXPECT_EQ(merged, request > 2);
  }
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return !worker.busy(); }));
  EXPECT_EQ(journal.entries(), (Lines{"build 1", "build 5"}));
}

// A build asked for after a clearing must run after it, not merge into a
// build waiting before it (that build would be wiped by the clearing).
TEST(SerialWorker, MergingOnlyJoinsTheLastWaitingTask) {
  SerialWorker worker;
  Gate gate;
  Journal journal;
  worker.post([&] { gate.enterAndWait(); });
  ASSERT_TRUE(gate.waitUntilEntered());
  worker.postMerging("build", [&] { journal.add("build A"); });
  worker.post([&] { journal.add("clear"); });
  EXPECT_FALSE(worker.postMerging("build", [&] { journal.add("build B"); }));
  EXPECT_TRUE(worker.postMerging("build", [&] { journal.add("build C"); }));
  gate.open();
  ASSERT_TRUE(waitUntil([&] { return !worker.busy(); }));
  EXPECT_EQ(journal.entries(), (Lines{"build A", "clear", "build C"}));
}

// Requests closer together than the settling time end in one run, even when
// nothing runs that they could wait behind.
TEST(SerialWorker, ABurstOfRequestsSettlesIntoOneRun) {
  SerialWorker worker;
  Journal journal;
  const auto settle = std::chrono::milliseconds(200);
  for (int request = 1; request <= 20; ++request) {
    worker.postMerging(
        "build", [&, request] { journal.add("build " + std::to_string(request)); }, settle);
  }
  ASSERT_TRUE(waitUntil([&] { return !worker.busy(); }));
  EXPECT_EQ(journal.entries(), Lines{"build 20"});
}

TEST(SerialWorker, ShutdownFinishesTheRunningTaskAndDropsWaitingOnes) {
  Journal journal;
  Gate gate;
  std::atomic<bool> finished = false;
  {
    SerialWorker worker;
    worker.post([&] {
      gate.enterAndWait();
      finished = true;
    });
    ASSERT_TRUE(gate.waitUntilEntered());
    worker.post([&] { journal.add("dropped"); });
    std::thread opener([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.open();
    });
    worker.shutdown();
    opener.join();
    EXPECT_TRUE(finished);
    worker.post([&] { journal.add("after shutdown"); });
  }
  EXPECT_EQ(journal.entries(), Lines{});
}

// A task that throws (a standard error or anything else) ends itself, not
// the process: the failure is reported once and the next task runs.
TEST(SerialWorker, ATaskThatThrowsIsReportedAndTheNextOneRuns) {
  Journal journal;
  SerialWorker worker([&](const std::string& error) { journal.add("failed: " + error); });
  worker.post([] { throw std::runtime_error("disk on fire"); });
  worker.post([&] { journal.add("second"); });
  worker.post([] { throw 42; });
  worker.postMerging("build", [&] { journal.add("build"); });
  ASSERT_TRUE(waitUntil([&] { return !worker.busy(); }));
  EXPECT_EQ(journal.entries(),
            (Lines{"failed: disk on fire", "second", "failed: unknown error", "build"}));
}

}  // namespace
}  // namespace kel
