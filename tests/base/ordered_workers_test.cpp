/*
 * Tests runOrdered(count, window, produce, consume) on pools of 0 to 4 threads. Produce calls may
 * run on any thread and finish in any order, but consume sees indices strictly in order. The cases
 * also check that production never runs more than the window ahead of consumption, that the first
 * failure in index order is the one rethrown with nothing after it consumed, that no produce call
 * outlives the error, and that with one thread each item is consumed right after it is produced.
 */
#include "base/ordered_workers.h"
#include "support/test_work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

// Sleeping on every seventh index makes later items finish first, so in-order consumption cannot
// come from finishing order.
TEST(OrderedWorkers, ConsumesInIndexOrderWhateverOrderWorkFinishes) {
  for (unsigned threads : {0u, 1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    const test::TestWorkPool pool(threads);
    constexpr std::size_t kCount = 200;
    std::vector<int> produced(kCount, 0);
    std::vector<std::size_t> consumed;
    runOrdered(
        kCount, 16,
        [&](std::size_t i) {
          // Early items finish last.
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          produced[i] = static_cast<int>(i) * 2;
        },
        [&](std::size_t i) {
          // produced[i] is written by produce on whatever thread ran it, so this also checks that
          // its write is visible when consume runs.
          EXPECT_EQ(produced[i], static_cast<int>(i) * 2);
          consumed.push_back(i);
        });
    ASSERT_EQ(consumed.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(consumed[i], i);
  }
}

TEST(OrderedWorkers, NoWorkRunsMoreThanTheWindowAhead) {
  const test::TestWorkPool pool(3);
  std::atomic<std::size_t> consumedCount{0};
  std::atomic<std::size_t> worstLead{0};
  runOrdered(
      300, 8,
      [&](std::size_t i) {
        // Lead is the index being produced minus the number consumed; with a window of 8, item 10
        // may start only once two items are consumed.
        std::size_t lead = i - consumedCount.load();
        std::size_t seen = worstLead.load();
        // On a failed exchange, seen reloads the current maximum; the loop ends once lead no
        // longer exceeds it.
        while (lead > seen && !worstLead.compare_exchange_weak(seen, lead)) {
        }
      },
      [&](std::size_t i) { consumedCount = i + 1; });
  EXPECT_LE(worstLead.load(), 8u);
}

struct FailureCase {
  const char* name;
  // SIZE_MAX matches no index below 100, so that side never fails.
  std::size_t failingProduce;  // SIZE_MAX: none
  std::size_t failingConsume;
  std::size_t consumedBeforeError;
};

// The smaller failing index wins and every index below it is consumed. Trace: produce fails at 30
// and consume at 20, so "consume 20" is thrown after items 0 to 19.
TEST(OrderedWorkers, FirstFailureInIndexOrderWinsAndNothingAfterItIsConsumed) {
  const FailureCase cases[] = {
      {"produce fails", 10, SIZE_MAX, 10},
      {"consume fails", SIZE_MAX, 5, 5},
      {"earlier consume failure beats a later produce failure", 30, 20, 20},
      {"earlier produce failure beats a later consume failure", 3, 40, 3},
      {"the first item fails", 0, SIZE_MAX, 0},
  };
  for (const FailureCase& c : cases) {
    for (unsigned threads : {0u, 1u, 2u, 4u}) {
      SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(threads) + " threads");
      const test::TestWorkPool pool(threads);
      std::size_t consumed = 0;
      try {
        runOrdered(
            100, 4,
            [&](std::size_t i) {
              if (i == c.failingProduce) throw std::runtime_error("produce " + std::to_string(i));
            },
            [&](std::size_t i) {
              if (i == c.failingConsume) throw std::runtime_error("consume " + std::to_string(i));
              ++consumed;
            });
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& error) {
        std::string expected = c.failingProduce < c.failingConsume
                                   ? "produce " + std::to_string(c.failingProduce)
                                   : "consume " + std::to_string(c.failingConsume);
        EXPECT_EQ(error.what(), expected);
      }
      EXPECT_EQ(consumed, c.consumedBeforeError);
    }
  }
}

// A failure stops the producing: once the error has left, nothing of the
// run is still going on any thread.
TEST(OrderedWorkers, NothingIsProducedAfterTheErrorLeaves) {
  for (unsigned threads : {2u, 4u}) {
    SCOPED_TRACE(threads);
    const test::TestWorkPool pool(threads);
    std::atomic<bool> returned{false};
    std::atomic<bool> producedAfterReturn{false};
    EXPECT_THROW(runOrdered(
                     1000, 8,
                     [&](std::size_t i) {
                       // returned turns true only after runOrdered has thrown, so any produce call
                       // seeing it ran after the error left.
                       if (returned) producedAfterReturn = true;
                       std::this_thread::sleep_for(std::chrono::microseconds(50));
                       if (i == 20) throw std::runtime_error("produce 20");
                     },
                     [](std::size_t) {}),
                 std::runtime_error);
    returned = true;
    // The pause gives any stray worker time to run a produce call and be caught.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(producedAfterReturn);
  }
}

// With zero or one thread, items alternate produce and consume even though the window of 8 would
// allow more ahead.
TEST(OrderedWorkers, WithOneThreadEachItemIsConsumedRightAfterItIsProduced) {
  for (unsigned threads : {0u, 1u}) {
    SCOPED_TRACE(threads);
    const test::TestWorkPool pool(threads);
    std::vector<std::string> steps;
    runOrdered(
        3, 8, [&](std::size_t i) { steps.push_back("produce " + std::to_string(i)); },
        [&](std::size_t i) { steps.push_back("consume " + std::to_string(i)); });
    EXPECT_EQ(steps, (std::vector<std::string>{"produce 0", "consume 0", "produce 1", "consume 1",
                                               "produce 2", "consume 2"}));
  }
}

}  // namespace
}  // namespace kel
