/*
 * Tests TasksAhead, built from a list of tasks and a thread count, where await(i) ensures task i
 * has run once, running it on the caller if nothing has begun it. counting makes tasks that bump
 * their own counter, so each test can see how often every task ran. The cases cover awaiting in
 * reverse, awaiting twice, a failure staying with its own index, and that unawaited tasks with no
 * threads never run.
 */
#include "base/tasks_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kel {
namespace {

// The tasks hold runs by reference, so the vector must outlive them.
std::vector<std::function<void()>> counting(std::vector<std::atomic<int>>& runs) {
  std::vector<std::function<void()>> tasks;
  for (std::size_t i = 0; i < runs.size(); ++i) tasks.push_back([&runs, i] { ++runs[i]; });
  return tasks;
}

TEST(TasksAhead, EveryTaskRunsOnceWhateverOrderItIsAwaitedIn) {
  for (unsigned threads : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(50);
    {
      TasksAhead tasks(counting(runs), threads);
      // Backwards: the last ones are needed first.
      for (std::size_t i = runs.size(); i-- > 0;) {
        tasks.await(i);
        EXPECT_EQ(runs[i].load(), 1);
      }
      tasks.await(7);  // again: already done
    }
    for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 1);
  }
}

TEST(TasksAhead, ATaskNotStartedRunsOnTheThreadThatNeedsIt) {
  std::thread::id ranOn;
  TasksAhead tasks({[&] { ranOn = std::this_thread::get_id(); }}, 0);
  tasks.await(0);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(TasksAhead, AFailureComesOutOfItsOwnAwaitOnly) {
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(3);
    std::vector<std::function<void()>> work = counting(runs);
    work[1] = [] { throw std::runtime_error("listing failed"); };
    TasksAhead tasks(std::move(work), threads);
    EXPECT_NO_THROW(tasks.await(0));
    EXPECT_THROW(tasks.await(1), std::runtime_error);
    // The stored failure is thrown again on every await of that index.
    EXPECT_THROW(tasks.await(1), std::runtime_error);
    EXPECT_NO_THROW(tasks.await(2));
  }
}

TEST(TasksAhead, TasksNobodyAwaitedAndNoWorkerTookNeverRun) {
  std::vector<std::atomic<int>> runs(4);
  { TasksAhead tasks(counting(runs), 0); }
  for (const std::atomic<int>& count : runs) EXPECT_EQ(count.load(), 0);
}

}  // namespace
}  // namespace kel
