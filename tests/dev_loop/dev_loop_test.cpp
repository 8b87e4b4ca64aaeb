// The dev loop engine without any window: one build per burst of changes, an
// edit during a build gives exactly one more, errors keep it going, and stop
// waits for a running build. Builds are scripted, the watch is real.
#include "dev_loop/dev_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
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

// The builder follows a link to a file outside the input folder, so an edit
// of that file is an edit of the input.
TEST_F(DevLoopTest, AnEditOfAFileLinkedFromOutsideTheInputBuilds) {
  const fs::path outside = tree_.write("shared/name.json", R"("Shared")");
  fs::create_symlink(outside, tree_ / "input" / "ember" / "system" / "shared.json");
  auto loop = startLoop();
  ASSERT_TRUE(outcomes_.waitFor(1));
  letStragglersArrive();
  tree_.write("shared/name.json", R"("Shared, edited")");
  ASSERT_TRUE(outcomes_.waitFor(2));
  letStragglersArrive();
  EXPECT_EQ(builds_.started(), 2);
}

// An editor that autosaves, or a log written inside the input, changes a file
// every few milliseconds without pause: builds must still come while it
// writes, and the last build must see the last save.
TEST_F(DevLoopTest, AWriterThatNeverPausesStillGetsBuildsAndTheLastSaveIsBuilt) {
  // Each build copies the saved text into the target, as a build's output
  // reflects its input.
  std::mutex startsMutex;
  std::vector<std::chrono::steady_clock::time_point> starts;
  settings_.build = [&](const fs::path& input, const fs::path& target, const BuildOptions&) {
    {
      std::lock_guard lock(startsMutex);
      starts.push_back(std::chrono::steady_clock::now());
    }
    std::ifstream saved(input / "ember" / "system" / "name.json");
    const std::string text((std::istreambuf_iterator<char>(saved)), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a quick build
    fs::create_directories(target);
    std::ofstream(target / "systems.json") << text;
    return BuildReport{};
  };
  auto loop = startLoop();
  ASSERT_TRUE(outcomes_.waitFor(1));

  const auto burstStart = std::chrono::steady_clock::now();
  const auto burstEnd = burstStart + std::chrono::seconds(3);
  int saves = 0;
  while (std::chrono::steady_clock::now() < burstEnd) {
    tree_.write("input/ember/system/name.json", "save " + std::to_string(++saves));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string lastSave = "save " + std::to_string(saves);
  ASSERT_TRUE(waitUntil([&] {
    std::ifstream built(tree_ / "output" / "systems.json");
    return std::string((std::istreambuf_iterator<char>(built)), {}) == lastSave &&
           !loop->building();
  })) << "the last save was never built";

  std::lock_guard lock(startsMutex);
  std::vector<std::chrono::steady_clock::time_point> during;
  for (const auto start : starts) {
    if (start > burstStart && start < burstEnd) during.push_back(start);
  }
  // A build at least every 300 ms: about ten in three seconds. Bounds are four
  // times the figure, for a busy machine.
  ASSERT_GE(during.size(), 2u) << "no build started while the writer wrote";
  EXPECT_LT(during.front() - burstStart, std::chrono::milliseconds(1200));
  for (std::size_t index = 1; index < during.size(); ++index) {
    EXPECT_LT(during[index] - during[index - 1], std::chrono::milliseconds(1200)) << index;
  }
}

// A build that honours its stop token as the builder does, at its next step.
BuildFunction buildThatRunsUntilStopped(std::atomic<int>& started) {
  return [&started](const fs::path&, const fs::path&, const BuildOptions& options) -> BuildReport {
    ++started;
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    never.wait_for(lock, options.stop, std::chrono::seconds(60), [] { return false; });
    if (options.stop.stop_requested()) throw BuildCancelled();
    return BuildReport{};
  };
}

TEST_F(DevLoopTest, StopEndsARunningBuildAtOnceAndReportsItStopped) {
  std::atomic<int> started = 0;
  settings_.build = buildThatRunsUntilStopped(started);
  auto loop = startLoop();
  ASSERT_TRUE(waitUntil([&] { return started == 1; }));

  const auto asked = std::chrono::steady_clock::now();
  loop->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  ASSERT_EQ(outcomes_.count(), 1u);
  EXPECT_TRUE(outcomes_.all()[0].cancelled);
  EXPECT_FALSE(outcomes_.all()[0].succeeded());
}

TEST_F(DevLoopTest, CancelReturnsAtOnceAndNoBuildStartsAfterIt) {
  std::atomic<int> started = 0;
  settings_.build = buildThatRunsUntilStopped(started);
  auto loop = startLoop();
  ASSERT_TRUE(waitUntil([&] { return started == 1; }));
  loop->requestBuild();  // waits behind the running one
  loop->cancel();
  ASSERT_TRUE(outcomes_.waitFor(1));
  editFiles(1, "after the cancel");
  loop->requestBuild();
  letStragglersArrive();
  EXPECT_EQ(started, 1);
}

// Another build into the same target holds the state's lock (a second
// `kel dev`, or the window, which shares the dev output folder): stopping
// the loop ends its wait at once, after it said that it waits.
TEST_F(DevLoopTest, StopEndsAWaitForAnotherBuildsLockAtOnce) {
  const fs::path pack = tree_ / "pack";
  fs::copy(fs::path(KEL_SOURCE_DIR) / "examples" / "starter-pack", pack,
           fs::copy_options::recursive);
  BuildOptions holder;
  holder.stateFolder = tree_ / "state";
  holder.timestampGranularity = std::chrono::nanoseconds(0);
  std::promise<void> holding;
  std::promise<void> letGo;
  std::shared_future<void> letGoFuture = letGo.get_future().share();
  std::once_flag once;
  holder.onProgress = [&](const BuildProgress&) {
    std::call_once(once, [&] {
      holding.set_value();
      letGoFuture.wait();
    });
  };
  auto other =
      std::async(std::launch::async, [&] { return buildAll(pack, tree_ / "output", holder); });
  ASSERT_EQ(holding.get_future().wait_for(test::kWaitBound), std::future_status::ready);

  std::mutex noticesMutex;
  std::vector<std::string> notices;
  settings_.input = pack;
  settings_.build = builderBuildFunction();
  settings_.buildOptions.stateFolder = holder.stateFolder;
  settings_.buildOptions.onNotice = [&](const std::string& line) {
    std::lock_guard lock(noticesMutex);
    notices.push_back(line);
  };
  auto loop = startLoop();
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(noticesMutex);
    return !notices.empty();
  }));
  {
    std::lock_guard lock(noticesMutex);
    EXPECT_NE(notices[0].find("another build into "), std::string::npos) << notices[0];
  }
  const auto asked = std::chrono::steady_clock::now();
  loop->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
  ASSERT_EQ(outcomes_.count(), 1u);
  EXPECT_TRUE(outcomes_.all()[0].cancelled);

  letGo.set_value();
  EXPECT_NO_THROW(other.get());
}

}  // namespace
}  // namespace kel
