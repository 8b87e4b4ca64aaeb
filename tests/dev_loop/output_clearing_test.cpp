// Clearing the dev output folder: what goes and what stays, its lock against
// builds into the folder, cancelling, and a fault or a stop at every single
// file operation.
#include "dev_loop/output_clearing.h"

#include "base/file_system.h"
#include "base/thread_context.h"
#include "system_builder/engine/build.h"
#include "system_builder/engine/target_lock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_tree.h"
#include "wait_until.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::TempTree;
using test::waitUntil;

// The real calls, each numbered; `before` sees every one first and may fail
// it with an errno of its choice (0: let it run).
class ScriptedFileSystem : public FileSystem {
 public:
  std::function<int(long number, const std::string& operation)> before;
  std::atomic<long> count = 0;
  std::atomic<long> removes = 0;

  int open(int folder, const char* path, int flags, mode_t mode) override {
    if (fails("open")) return -1;
    return FileSystem::open(folder, path, flags, mode);
  }
  int stat(int folder, const char* path, struct ::stat& info, int flags) override {
    if (fails("stat")) return -1;
    return FileSystem::stat(folder, path, info, flags);
  }
  int names(int folder, std::vector<std::string>& into) override {
    if (fails("names")) return -1;
    return FileSystem::names(folder, into);
  }
  int makeFolder(int folder, const char* path, mode_t mode) override {
    if (fails("makeFolder")) return -1;
    return FileSystem::makeFolder(folder, path, mode);
  }
  int remove(int folder, const char* path, int flags) override {
    if (fails("remove")) return -1;
    ++removes;
    return FileSystem::remove(folder, path, flags);
  }
  int lock(int fd, int operation) override {
    if (fails("lock")) return -1;
    return FileSystem::lock(fd, operation);
  }
  int pathOf(int fd, std::string& into) override {
    if (fails("pathOf")) return -1;
    return FileSystem::pathOf(fd, into);
  }

 private:
  bool fails(const std::string& operation) {
    const long number = ++count;
    const int error = before ? before(number, operation) : 0;
    if (error == 0) return false;
    errno = error;
    return true;
  }
};

void noNotice(const std::string&) {}

// A dev output folder as builds leave it, with links to what lies outside.
struct Layout {
  TempTree tree;
  fs::path folder = tree / "dev_output";
  fs::path outside = tree / "outside";

  Layout() {
    tree.write("outside/kept.json", "{}");
    tree.write("outside/inner/also-kept.json", "[]");
    tree.write("dev_output/systems.json", "{}");
    tree.write("dev_output/systems.kel", "x");
    tree.write("dev_output/ember/system.kel", "x");
    tree.write("dev_output/ember/resources/goblin.kel", "x");
    tree.write("dev_output/ember/resources/orc.kel", "x");
    tree.write("dev_output/clock/resources.json", "{}");
    fs::create_symlink(outside / "kept.json", folder / "link.json");
    fs::create_directory_symlink(outside, folder / "folder-link");
  }
  // The entries directly inside the folder, in the order the file system lists them.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
  bool outsideIntact() const {
    return fs::exists(outside / "kept.json") && fs::exists(outside / "inner" / "also-kept.json");
  }
};

bool present(const fs::path& entry) {
  return fs::exists(fs::symlink_status(entry));
}

// Entries before some k are gone, and k and every entry after it are there:
// clearing went in listing order and stopped at k.
::testing::AssertionResult stoppedInListingOrder(const Layout& layout,
                                                 const std::vector<std::string>& listed) {
  std::size_t k = 0;
  while (k < listed.size() && !present(layout.folder / listed[k])) ++k;
  for (std::size_t after = k; after < listed.size(); ++after) {
    if (!present(layout.folder / listed[after])) {
      return ::testing::AssertionFailure()
             << listed[after] << " is gone although " << listed[k] << " before it is there";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(OutputClearing, EmptiesTheFolderAndKeepsItAndWhatLinksPointTo) {
  Layout layout;
  EXPECT_EQ(clearOutputFolder(layout.folder, {}, noNotice), ClearOutcome::cleared);
  EXPECT_TRUE(fs::is_directory(layout.folder));
  EXPECT_TRUE(fs::is_empty(layout.folder));
  EXPECT_TRUE(layout.outsideIntact());
  // An empty folder is cleared as well.
  EXPECT_EQ(clearOutputFolder(layout.folder, {}, noNotice), ClearOutcome::cleared);
  EXPECT_TRUE(fs::is_directory(layout.folder));
}

// The N-th file operation fails, for every N: the failure is thrown, the
// entries before the one it struck are gone, that one and the rest remain,
// and nothing outside is touched. A clearing after it finishes the job.
TEST(OutputClearing, AFaultAtAnyOperationStopsThereAndIsThrown) {
  long operations = 0;
  {
    Layout layout;
    ScriptedFileSystem counting;
    const UsingFileSystem scope(counting);
    ASSERT_EQ(clearOutputFolder(layout.folder, {}, noNotice), ClearOutcome::cleared);
    operations = counting.count;
  }
  ASSERT_GT(operations, 10);
  for (long failAt = 1; failAt <= operations; ++failAt) {
    SCOPED_TRACE("operation " + std::to_string(failAt));
    Layout layout;
    const std::vector<std::string> listed = layout.listing();
    std::string struck;
    {
      ScriptedFileSystem faulty;
      faulty.before = [&](long number, const std::string& operation) {
        if (number != failAt) return 0;
        struck = operation;
        return EIO;
      };
      const UsingFileSystem scope(faulty);
      EXPECT_THROW(clearOutputFolder(layout.folder, {}, noNotice), fs::filesystem_error)
          << "at " << struck;
    }
    EXPECT_TRUE(stoppedInListingOrder(layout, listed)) << "at " << struck;
    EXPECT_TRUE(fs::is_directory(layout.folder));
    EXPECT_TRUE(layout.outsideIntact());
    EXPECT_EQ(clearOutputFolder(layout.folder, {}, noNotice), ClearOutcome::cleared);
    EXPECT_TRUE(fs::is_empty(layout.folder));
  }
}

// A stop asked for at the N-th operation, for every N: not one deletion
// follows it, the clearing says it was cancelled unless nothing was left to
// do, and it went in listing order.
TEST(OutputClearing, AStopAtAnyOperationEndsItBeforeTheNextDeletion) {
  long operations = 0;
  {
    Layout layout;
    ScriptedFileSystem counting;
    const UsingFileSystem scope(counting);
    ASSERT_EQ(clearOutputFolder(layout.folder, {}, noNotice), ClearOutcome::cleared);
    operations = counting.count;
  }
  for (long stopAt = 1; stopAt <= operations; ++stopAt) {
    SCOPED_TRACE("operation " + std::to_string(stopAt));
    Layout layout;
    const std::vector<std::string> listed = layout.listing();
    std::stop_source stop;
    long removesAfterStop = 0;
    ClearOutcome outcome;
    {
      ScriptedFileSystem stopping;
      stopping.before = [&](long number, const std::string& operation) {
        if (number == stopAt) stop.request_stop();
        if (number > stopAt && operation == "remove") ++removesAfterStop;
        return 0;
      };
      const UsingFileSystem scope(stopping);
      outcome = clearOutputFolder(layout.folder, stop.get_token(), noNotice);
    }
    EXPECT_EQ(removesAfterStop, 0);
    EXPECT_TRUE(outcome == ClearOutcome::cancelled || fs::is_empty(layout.folder));
    EXPECT_TRUE(stoppedInListingOrder(layout, listed));
    EXPECT_TRUE(layout.outsideIntact());
  }
}

// A build into the folder holds its lock: the clearing waits for it, after
// one notice, deleting nothing meanwhile; a stop ends that wait.
TEST(OutputClearing, WaitsForARunningBuildAndAStopEndsTheWait) {
  for (const bool stopWaiting : {false, true}) {
    SCOPED_TRACE(stopWaiting ? "stopped while waiting" : "build ends");
    Layout layout;
    std::optional<TargetLock> build(std::in_place, layout.folder, noNotice, std::stop_token());
    std::atomic<int> notices = 0;
    std::stop_source stop;
    auto clearing = std::async(std::launch::async, [&] {
      return clearOutputFolder(layout.folder, stop.get_token(),
                               [&](const std::string&) { ++notices; });
    });
    ASSERT_TRUE(waitUntil([&] { return notices == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(present(layout.folder / "systems.json")) << "deleted beside a running build";
    if (stopWaiting) {
      stop.request_stop();
      ASSERT_EQ(clearing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
      EXPECT_EQ(clearing.get(), ClearOutcome::cancelled);
      EXPECT_TRUE(present(layout.folder / "systems.json"));
      build.reset();
    } else {
      build.reset();
      EXPECT_EQ(clearing.get(), ClearOutcome::cleared);
      EXPECT_TRUE(fs::is_empty(layout.folder));
    }
    EXPECT_EQ(notices, 1);
  }
}

// While the clearing deletes, a build into the folder waits for it, and
// finds the folder empty when it gets the lock.
TEST(OutputClearing, ABuildWaitsForTheClearingToEnd) {
  Layout layout;
  std::mutex mutex;
  std::condition_variable changed;
  bool deleting = false;
  bool goOn = false;
  ScriptedFileSystem held;
  held.before = [&](long, const std::string& operation) {
    if (operation != "remove") return 0;
    std::unique_lock lock(mutex);
    deleting = true;
    changed.notify_all();
    changed.wait(lock, [&] { return goOn; });
    return 0;
  };
  const UsingFileSystem scope(held);
  // The clearing, on a thread of its own through the held file system.
  std::optional<ClearOutcome> outcome;
  auto clearing = std::async(std::launch::async, withThreadContext([&] {
                               outcome = clearOutputFolder(layout.folder, {}, noNotice);
                             }));
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, test::kWaitBound, [&] { return deleting; }));
  }
  std::atomic<bool> buildWaits = false;
  std::atomic<bool> emptyWhenLocked = false;
  std::thread build([&] {
    const TargetLock lock(
        layout.folder, [&](const std::string&) { buildWaits = true; }, std::stop_token());
    emptyWhenLocked = fs::is_empty(layout.folder);
  });
  EXPECT_TRUE(waitUntil([&] { return buildWaits.load(); }));
  {
    std::lock_guard lock(mutex);
    goOn = true;
  }
  changed.notify_all();
  clearing.get();
  EXPECT_EQ(outcome, ClearOutcome::cleared);
  build.join();
  EXPECT_TRUE(emptyWhenLocked);
}

}  // namespace
}  // namespace kel
