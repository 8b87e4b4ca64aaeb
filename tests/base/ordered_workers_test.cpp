#include "base/ordered_workers.h"
#include "base/ordered_workers_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace kel {
namespace {

TEST(OrderedWorkers, ConsumesInIndexOrderWhateverOrderWorkFinishes) {
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    constexpr std::size_t kCount = 200;
    std::vector<int> produced(kCount, 0);
    std::vector<std::size_t> consumed;
    runOrdered(
        kCount, threads, 16,
        [&](std::size_t i) {
          // Early items finish last.
          if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
          produced[i] = static_cast<int>(i) * 2;
        },
        [&](std::size_t i) {
          EXPECT_EQ(produced[i], static_cast<int>(i) * 2);
          consumed.push_back(i);
        });
    ASSERT_EQ(consumed.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(consumed[i], i);
  }
}

TEST(OrderedWorkers, NoWorkRunsMoreThanTheWindowAhead) {
  std::atomic<std::size_t> consumedCount{0};
  std::atomic<std::size_t> worstLead{0};
  runOrdered(
      300, 3, 8,
      [&](std::size_t i) {
        std::size_t lead = i - consumedCount.load();
        std::size_t seen = worstLead.load();
        while (lead > seen && !worstLead.compare_exchange_weak(seen, lead)) {
        }
      },
      [&](std::size_t i) { consumedCount = i + 1; });
  EXPECT_LE(worstLead.load(), 8u);
}

struct FailureCase {
  const char* name;
  std::size_t failingProduce;  // SIZE_MAX: none
  std::size_t failingConsume;
  std::size_t consumedBeforeError;
};

TEST(OrderedWorkers, FirstFailureInIndexOrderWinsAndNothingAfterItIsConsumed) {
  const FailureCase cases[] = {
      {"produce fails", 10, SIZE_MAX, 10},
      {"consume fails", SIZE_MAX, 5, 5},
      {"earlier consume failure beats a later produce failure", 30, 20, 20},
      {"earlier produce failure beats a later consume failure", 3, 40, 3},
      {"the first item fails", 0, SIZE_MAX, 0},
  };
  for (const FailureCase& c : cases) {
    for (unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + " with " + std::to_string(threads) + " threads");
      std::size_t consumed = 0;
      try {
        runOrdered(
            100, threads, 4,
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

// Starting a worker can fail (no memory for its stack, a thread limit). The
// workers already started must be stopped and joined, not left running
// inside a vector of joinable threads that would end the process.
TEST(OrderedWorkers, AFailureToStartAThreadStopsTheOthersAndReachesTheCaller) {
  for (unsigned failingStart : {0u, 1u, 3u}) {
    SCOPED_TRACE(failingStart);
    unsigned starts = 0;
    std::atomic<bool> produceRanAfterReturn{false};
    std::atomic<bool> returned{false};
    const detail::ThreadStarter startThread = [&](std::function<void()> body) {
      if (starts++ == failingStart) throw std::system_error(EAGAIN, std::generic_category());
      return std::thread(std::move(body));
    };
    EXPECT_THROW(detail::runOrderedWith(
                     startThread, 1000, 4, 8,
                     [&](std::size_t) {
                       if (returned) produceRanAfterReturn = true;
                     },
                     [](std::size_t) {}),
                 std::system_error);
    returned = true;
    EXPECT_FALSE(produceRanAfterReturn);
  }
}

}  // namespace
}  // namespace kel
