// The dev loop engine without any window: one build per burst of changes, an
// edit during a build gives exactly one more, errors keep it going, and stop
// waits for a running build. Builds are scripted, the watch is real.
#include "dev_loop/dev_loop.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_tree.h"
#include "wait_until.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::letStragglersArrive;
using test::TempTree;
using test::waitUntil;

// A build that records itself, can be held open, and fails while the input
// holds a file named "broken.json".
class ScriptedBuilds {
 public:
  BuildFunction function() {
    return [this](const fs::path& input, const fs::path& target, const BuildOptions&) {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      fs::create_directories(target);
      std::ofstream(target / "systems.json") << started_;  // the build's own write
      if (fs::exists(input / "broken.json")) {
        throw std::runtime_error((input / "broken.json").string() + ":3:3: expected ','");
      }
      BuildReport report;
      report.filesWritten = 1;
      return report;
    };
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  int started_ = 0;
};

class Outcomes {
 public:
  void add(const DevBuildOutcome& outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(outcome);
  }
  std::vector<DevBuildOutcome> all() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }
  std::size_t count() { return all().size(); }
  bool waitFor(std::size_t count) {
    return waitUntil([&] { return this->count() >= count; });
  }

 private:
  std::mutex mutex_;
  std::vector<DevBuildOutcome> outcomes_;
};

class DevLoopTest : public testing::Test {
 protected:
  DevLoopTest() {
    tree_.write("input/ember/system/name.json", R"("Ember")");
    settings_.input = tree_ / "input";
    settings_.target = tree_ / "output";
    // Wide enough that a test's burst of writes is one burst on a busy machine.
    settings_.settle = std::chrono::milliseconds(150);
    settings_.build = builds_.function();
  }
  std::unique_ptr<DevLoop> startLoop() {
    DevLoopReports reports;
    reports.onBuildFinished = [this](const DevBuildOutcome& outcome) { outcomes_.add(outcome); };
    auto loop = std::make_unique<DevLoop>(settings_, reports);
    loop->start();
    return loop;
  }
  // Writes `count` files below the input folder, as one burst.
  void editFiles(int count, const std::string& text) {
    for (int index = 0; index < count; ++index) {
      tree_.write("input/ember/system/part" + std::to_string(index) + ".json", text);
    }
  }

  TempTree tree_;
  DevLoopSettings settings_;
  ScriptedBuilds builds_;
  Outcomes outcomes_;
};

TEST_F(DevLoopTest, BuildsOnceAtTheStartAndOnceForEachBurst) {
  auto loop = startLoop();
  ASSERT_TRUE(outcomes_.waitFor(1));
  EXPECT_TRUE(outcomes_.all()[0].succeeded());

  for (int burst = 1; burst <= 2; ++burst) {
    editFiles(12, std::to_string(burst));
    ASSERT_TRUE(outcomes_.waitFor(1 + burst));
    letStragglersArrive();
    EXPECT_EQ(builds_.started(), 1 + burst) << "burst " << burst;
  }
}

TEST_F(DevLoopTest, AnEditDuringABuildGivesExactlyOneMore) {
  auto loop = startLoop();
  ASSERT_TRUE(outcomes_.waitFor(1));
  builds_.hold();
  editFiles(1, "first");
  ASSERT_TRUE(waitUntil([&] { return builds_.started() == 2; }));
  editFiles(3, "during the build");  // three files, and again later in the same build
  letStragglersArrive();
  editFiles(2, "still during the build");
  letStragglersArrive();
  builds_.release();
  ASSERT_TRUE(outcomes_.waitFor(3));
  letStragglersArrive();
  EXPECT_EQ(builds_.started(), 3);
  EXPECT_EQ(outcomes_.count(), 3u);
}

TEST_F(DevLoopTest, AFailingBuildIsReportedAndTheNextSaveRebuilds) {
  auto loop = startLoop();
  ASSERT_TRUE(outcomes_.waitFor(1));
  tree_.write("input/broken.json", "{");
  ASSERT_TRUE(outcomes_.waitFor(2));
  const DevBuildOutcome failed = outcomes_.all()[1];
  EXPECT_FALSE(failed.succeeded());
  EXPECT_EQ(failed.errorMessage, (tree_ / "input" / "broken.json").string() + ":3:3: expected ','");

  fs::remove(tree_ / "input" / "broken.json");
  ASSERT_TRUE(outcomes_.waitFor(3));
  EXPECT_TRUE(outcomes_.all()[2].succeeded());
}

TEST_F(DevLoopTest, StopWaitsForTheRunningBuildAndEndsTheLoop) {
  auto loop = startLoop();
  ASSERT_TRUE(outcomes_.waitFor(1));
  builds_.hold();
  editFiles(1, "x");
  ASSERT_TRUE(waitUntil([&] { return builds_.started() == 2; }));
  editFiles(1, "y");  // waits as the next build, which stop drops
  letStragglersArrive();

  auto stopped = std::async(std::launch::async, [&] { loop->stop(); });
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  builds_.release();
  ASSERT_EQ(stopped.wait_for(test::kWaitBound), std::future_status::ready);
  EXPECT_EQ(outcomes_.count(), 2u);  // the running build finished and was reported

  editFiles(1, "after the stop");
  letStragglersArrive();
  EXPECT_EQ(builds_.started(), 2);
}

// The output folder inside the input folder: the build's own writes there
// must not start the next build, or the loop would never rest.
TEST_F(DevLoopTest, AnOutputFolderInsideTheInputIsNotAChange) {
  settings_.target = tree_ / "input" / "dev_output";
  auto loop = startLoop();
  ASSERT_TRUE(outcomes_.waitFor(1));
  letStragglersArrive();
  letStragglersArrive();
  EXPECT_EQ(builds_.started(), 1);

  editFiles(1, "a real change");
  ASSERT_TRUE(outcomes_.waitFor(2));
  letStragglersArrive();
  EXPECT_EQ(builds_.started(), 2);
}

}  // namespace
}  // namespace kel
