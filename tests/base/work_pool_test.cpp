/*
 * Tests WorkPool and WorkTask: submitWork hands a callable to the pool in use on the calling
 * thread and returns a handle whose await runs the task right there if no worker has begun it,
 * otherwise waits, and rethrows its failure. Gate holds a worker busy so later tasks stay
 * unstarted, forcing the caller-runs path. Other cases cover console routing per submitting
 * thread, a dropped or outliving handle, thread counts via CountingStarter, deep nesting of tasks
 * with runOrdered, and a pool whose thread start fails.
 */
#include "base/work_pool.h"
#include "base/work_pool_internal.h"

#include "base/console.h"
#include "base/ordered_workers.h"
#include "support/counting_thread_starter.h"
#include "support/test_work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace kel {
namespace {

using test::CountingStarter;
using test::TestWorkPool;

// Holds a pool's workers busy until opened.
class Gate {
 public:
  // Any number of threads may block here until open; the shared future allows many waiters and
  // repeated waits.
  void wait() const { opened_.wait(); }
  void open() { opener_.set_value(); }

 private:
  std::promise<void> opener_;
  // Built from opener_, so opener_ must stay declared first to be constructed first.
  std::shared_future<void> opened_ = opener_.get_future().share();
};

// Each task bumps only its own counter; runs must outlive the returned tasks.
std::vector<WorkTask> counting(std::vector<std::atomic<int>>& runs) {
  std::vector<WorkTask> tasks;
  for (std::size_t i = 0; i < runs.size(); ++i)
    tasks.push_back(submitWork([&runs, i] { ++runs[i]; }));
  return tasks;
}

TEST(WorkPool, EveryTaskRunsOnceWhateverOrderItIsAwaitedIn) {
  for (unsigned threads : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    const TestWorkPool pool(threads);
    std::vector<std::atomic<int>> runs(50);
    {
      std::vector<WorkTask> tasks = counting(runs);
      // Backwards: the last ones are needed first.
      for (std::size_t i = runs.size(); i-- > 0;) {
        tasks[i].await();
        EXPECT_TRUE(tasks[i].finished());
        EXPECT_EQ(runs[i].load(), 1);
      }
      tasks[7].await();  // again: already done
    }
    for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);
  }
}

// With zero or one thread nothing runs at submit, and each await runs its task at once, so the run
// order is the await order.
TEST(WorkPool, WithOneThreadTasksRunWhenAwaitedInTheOrderAwaited) {
  for (unsigned threads : {0u, 1u}) {
    SCOPED_TRACE(threads);
    const TestWorkPool pool(threads);
    std::vector<int> order;
    std::vector<WorkTask> tasks;
    for (int i = 0; i < 4; ++i) tasks.push_back(submitWork([&order, i] { order.push_back(i); }));
    EXPECT_TRUE(order.empty());
    for (int i : {2, 0, 3, 1}) tasks[i].await();
    EXPECT_EQ(order, (std::vector<int>{2, 0, 3, 1}));
  }
}

// busy holds the pool's one worker, if any, so task stays unstarted and await runs it here;
// opening the gate afterwards lets busy finish.
TEST(WorkPool, ATaskNoThreadHasBegunRunsOnTheThreadThatAwaitsIt) {
  for (unsigned threads : {0u, 1u, 2u}) {
    SCOPED_TRACE(threads);
    const TestWorkPool pool(threads);
    Gate gate;
    // With a worker, it is held on the first task; the second waits behind it.
    WorkTask busy = submitWork([&gate] { gate.wait(); });
    std::thread::id ranOn;
    WorkTask task = submitWork([&] { ranOn = std::this_thread::get_id(); });
    task.await();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    gate.open();
    busy.await();
  }
}

// Two threads submit to one pool, each with a console of its own: a task
// that a worker runs writes to the console of the thread that submitted it.
TEST(WorkPool, ATaskWritesToTheConsoleOfTheThreadThatSubmittedIt) {
  WorkPool pool(3);
  const auto submitter = [&pool](const std::string& name, std::vector<std::string>& lines) {
    return std::thread([&pool, name, &lines] {
      const UsingWorkPool usingPool(pool);
      const UsingConsole console([&lines](std::string_view line) { lines.emplace_back(line); });
      std::atomic<bool> started = false;
      WorkTask task = submitWork([&] {
        started = true;
        consoleLine(name + " from a worker");
      });
      // Not awaited until a worker has it: this thread never runs it.
      while (!started) std::this_thread::yield();
      // A worker already has the task, so this waits; the worker's line still reaches this
      // thread's own lines.
      task.await();
      consoleLine(name + " from its own thread");
    });
  };
  std::vector<std::string> first, second;
  std::thread one = submitter("first", first);
  std::thread two = submitter("second", second);
  one.join();
  two.join();
  EXPECT_EQ(first, (std::vector<std::string>{"first from a worker", "first from its own thread"}));
  EXPECT_EQ(second,
            (std::vector<std::string>{"second from a worker", "second from its own thread"}));
}

TEST(WorkPool, AFailureComesOutOfItsOwnAwaitOnly) {
  for (unsigned threads : {0u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    const TestWorkPool pool(threads);
    std::vector<std::atomic<int>> runs(3);
    std::vector<WorkTask> tasks;
    tasks.push_back(submitWork([&] { ++runs[0]; }));
    tasks.push_back(submitWork([] { throw std::runtime_error("listing failed"); }));
    tasks.push_back(submitWork([&] { ++runs[2]; }));
    EXPECT_NO_THROW(tasks[0].await());
    // The failure is kept and thrown again by every await of that task, never by its neighbours.
    EXPECT_THROW(tasks[1].await(), std::runtime_error);
    EXPECT_THROW(tasks[1].await(), std::runtime_error);
    EXPECT_NO_THROW(tasks[2].await());
  }
}

TEST(WorkPool, TasksNobodyAwaitedAndNoThreadBeganNeverRun) {
  for (unsigned threads : {0u, 1u, 2u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(4);
    {
      const TestWorkPool pool(threads);
      Gate gate;
      WorkTask busy = submitWork([&gate] { gate.wait(); });
      { std::vector<WorkTask> dropped = counting(runs); }
      gate.open();
      busy.await();
    }  // the pool's workers are joined here: nothing is left for them
    for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 0);
  }
}

// Destroying the handle of a running task blocks until the task ends, which keeps the captured
// flags valid.
TEST(WorkPool, AHandleGoingAwayWaitsForItsRunningTask) {
  const TestWorkPool pool(2);
  std::atomic<bool> begun{false};
  std::atomic<bool> ended{false};
  {
    WorkTask task = submitWork([&] {
      begun = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ended = true;
    });
    while (!begun) std::this_thread::yield();
  }
  EXPECT_TRUE(ended);
}

TEST(WorkPool, TasksLeftWhenThePoolGoesRunWhenAwaited) {
  std::vector<WorkTask> tasks;
  std::vector<std::atomic<int>> runs(3);
  {
    const TestWorkPool pool(2);
    Gate gate;
    WorkTask busy = submitWork([&gate] { gate.wait(); });
    tasks = counting(runs);
    gate.open();
    busy.await();
  }
  // Whether or not a worker took a task before the pool went, each ends up run exactly once.
  for (WorkTask& task : tasks) task.await();
  for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);
}

// A pool of n starts n - 1 threads. currentWorkThreadCount is 1 with no pool in use and n while
// one is used, on workers too; an inner pool shadows the outer until its scope ends.
TEST(WorkPool, StartsOneThreadFewerThanItsSizeAndItsWorkersShareIt) {
  EXPECT_EQ(currentWorkThreadCount(), 1u);
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    const CountingStarter starter;
    WorkPool pool(threads);
    EXPECT_EQ(pool.threadCount(), threads);
    EXPECT_EQ(starter.started(), threads - 1);
    EXPECT_EQ(currentWorkThreadCount(), 1u);  // made, not installed
    {
      const UsingWorkPool usingPool(pool);
      EXPECT_EQ(currentWorkThreadCount(), threads);
      std::vector<unsigned> seen(3 * threads, 0);
      std::vector<WorkTask> tasks;
      for (unsigned& count : seen) {
        tasks.push_back(submitWork([&count] {
          // The sleep spreads tasks over the workers so each of them reports its count.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          count = currentWorkThreadCount();
        }));
      }
      for (WorkTask& task : tasks) task.await();
      for (unsigned count : seen) EXPECT_EQ(count, threads);
      {
        WorkPool inner(1);
        const UsingWorkPool usingInner(inner);
        EXPECT_EQ(currentWorkThreadCount(), 1u);
      }
      EXPECT_EQ(currentWorkThreadCount(), threads);
    }
    EXPECT_EQ(currentWorkThreadCount(), 1u);
  }
}

// Tasks that submit tasks, and ordered runs inside ordered runs, several
// levels deep: every thread may end up waiting for work of its own making.
std::size_t nestedWork(int depth) {
  if (depth == 0) {
    std::atomic<std::size_t> produced{0};
    runOrdered(
        8, 2, [&](std::size_t) { ++produced; }, [](std::size_t) {});
    return produced;
  }
  // Trace: depth 0 yields 8 and each level sums three children, so depth 4 gives 8 × 3⁴ = 648.
  std::vector<std::size_t> results(3, 0);
  std::vector<WorkTask> tasks;
  for (std::size_t i = 0; i < results.size(); ++i)
    tasks.push_back(submitWork([&results, i, depth] { results[i] = nestedWork(depth - 1); }));
  std::vector<std::size_t> consumed;
  runOrdered(
      3, 1, [](std::size_t) {}, [&](std::size_t i) { consumed.push_back(i); });
  EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2}));
  // Last first, so that the awaiting thread takes over what no one began.
  for (std::size_t i = tasks.size(); i-- > 0;) tasks[i].await();
  return results[0] + results[1] + results[2];
}

// Every await either runs an unbegun task inline or waits on a running one, so even one thread
// gets through; no extra thread starts and all have stopped once the pool is gone.
TEST(WorkPool, NestedWorkNeitherDeadlocksNorStartsThreads) {
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    const CountingStarter starter;
    {
      const TestWorkPool pool(threads);
      EXPECT_EQ(nestedWork(4), 8u * 81u);
    }
    EXPECT_EQ(starter.started(), threads - 1);
    EXPECT_EQ(starter.running(), 0u);
  }
}

// Starting a thread can fail (no memory for its stack, a thread limit): the
// pool joins the threads it started and says why, and the next pool works.
TEST(WorkPool, AThreadThatCannotStartFailsThePoolCleanlyAtEveryStart) {
  // CountingStarter(failing) makes start number failing fail, for every start index; the
  // constructor must throw resource_unavailable_try_again after joining the threads it did start,
  // and a fresh pool of the same size must then work.
  for (unsigned threads : {2u, 4u, 8u}) {
    for (unsigned failing = 0; failing + 1 < threads; ++failing) {
      SCOPED_TRACE("pool of " + std::to_string(threads) + ", start " + std::to_string(failing));
      {
        const CountingStarter starter(failing);
        try {
          WorkPool pool(threads);
          ADD_FAILURE() << "no error";
        } catch (const std::system_error& error) {
          EXPECT_EQ(error.code(), std::errc::resource_unavailable_try_again);
          EXPECT_NE(std::string(error.what()).find("cannot start a work thread"), std::string::npos)
              << error.what();
        }
        EXPECT_EQ(starter.started(), failing);
        EXPECT_EQ(starter.running(), 0u);
      }
      const CountingStarter starter;
      const TestWorkPool pool(threads);
      std::vector<std::atomic<int>> runs(10);
      for (WorkTask& task : counting(runs)) task.await();
      for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);
      EXPECT_EQ(starter.started(), threads - 1);
    }
  }
}

}  // namespace
}  // namespace kel
