// The background worker that keeps builds and clearing apart: order, merging
// of waiting build requests, and shutdown.
#include "app/serial_worker.h"
#include "support/screen_fixture.h"

#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace kel;

namespace {

// Holds the worker inside a task until released.
class Gate {
 public:
  // Marks the task as entered and wakes waitUntilEntered, then blocks the worker thread until
  // open().
  void enterAndWait() {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  bool waitUntilEntered() {
    std::unique_lock lock(mutex_);
    // Gives up after 30 seconds and returns false, so QVERIFY fails instead of the test hanging.
    return changed_.wait_for(lock, std::chrono::seconds(30), [this] { return entered_; });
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

// Tasks on the worker thread append to the journal while the test thread reads it, so both sides
// take the mutex.
class Journal {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  QStringList entries() {
    std::lock_guard lock(mutex_);
    QStringList list;
    for (const auto& each : entries_) list << QString::fromStdString(each);
    return list;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

}  // namespace

class SerialWorkerTest : public QObject {
  Q_OBJECT

 private slots:
  void requestsDuringARunMergeIntoOneLaterRunWithTheNewestInputs() {
    SerialWorker worker;
    Gate gate;
    Journal journal;
    worker.postMerging("build", [&] {
      journal.add("build 1");
      gate.enterAndWait();
    });
    // Build 1 is now running and held, so every later request has to wait in the queue.
    QVERIFY(gate.waitUntilEntered());
    for (int request = 2; request <= 5; ++request) {
      const bool merged = worker.postMerging(
          "build", [&, request] { journal.add("build " + std::to_string(request)); });
      // Request 2 becomes a new waiting task and is not merged. Requests 3 to 5 merge into it, and
      // the expected journal shows the waiting task running request 5's function.
      QCOMPARE(merged, request > 2);
    }
    gate.open();
    QVERIFY(QTest::qWaitFor([&] { return journal.entries().size() == 2; }, test::kWaitMs));
    // The extra wait gives a wrongly queued third run time to show up before the journal is
    // compared.
    QTest::qWait(100);
    QCOMPARE(journal.entries(), (QStringList{"build 1", "build 5"}));
  }

  // A build asked for after a clearing must run after it, not merge into a
  // build waiting before it (that build would be wiped by the clearing).
  void mergingOnlyJoinsTheLastWaitingTask() {
    SerialWorker worker;
    Gate gate;
    Journal journal;
    worker.post([&] { gate.enterAndWait(); });
    QVERIFY(gate.waitUntilEntered());
    worker.postMerging("build", [&] { journal.add("build A"); });
    worker.post([&] { journal.add("clear"); });
    // Build B is not merged because the last waiting task is the clearing, not build A. Build C
    // then merges into B, so it runs after the clearing.
    QVERIFY(!worker.postMerging("build", [&] { journal.add("build B"); }));
    QVERIFY(worker.postMerging("build", [&] { journal.add("build C"); }));
    gate.open();
    QVERIFY(QTest::qWaitFor([&] { return journal.entries().size() == 3; }, test::kWaitMs));
    QCOMPARE(journal.entries(), (QStringList{"build A", "clear", "build C"}));
  }

  void shutdownFinishesTheRunningTaskAndDropsWaitingOnes() {
    Journal journal;
    Gate gate;
    std::atomic<bool> finished = false;
    {
      SerialWorker worker;
      worker.post([&] {
        gate.enterAndWait();
        finished = true;
      });
      QVERIFY(gate.waitUntilEntered());
      worker.post([&] { journal.add("dropped"); });
      // shutdown blocks until the running task ends, so the gate has to be opened from another
      // thread.
      std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gate.open();
      });
      worker.shutdown();
      opener.join();
      // The task set finished after leaving the gate, which shows shutdown waited for it.
      QVERIFY(finished);
      // A task posted after shutdown is expected never to run.
      worker.post([&] { journal.add("after shutdown"); });
    }
    // The journal is read after the worker is destroyed, so neither dropped task can still run.
    QCOMPARE(journal.entries(), QStringList{});
  }
};

QTEST_GUILESS_MAIN(SerialWorkerTest)
#include "serial_worker_test.moc"
