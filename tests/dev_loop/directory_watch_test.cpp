// The folder watch on real files in a temporary folder, for each backend.
#include "dev_loop/directory_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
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
using Lines = std::vector<std::string>;

// Collects what a watch reports, from its thread.
class Recorder {
 public:
  WatchCallbacks callbacks() {
    return {
        [this](const WatchEvent& event) {
          std::lock_guard lock(mutex_);
          events_.push_back(std::string(watchChangeWord(event.change)) + " " + event.path.string());
        },
        [this](const std::string& problem) {
          std::lock_guard lock(mutex_);
          problems_.push_back(problem);
        },
        [this] {
          std::lock_guard lock(mutex_);
          ++readyCalls_;
        }};
  }
  // Starts a watch and waits until it has its starting point: changes from
  // then on are all reported.
  std::unique_ptr<DirectoryWatch> start(const fs::path& folder, WatchOptions options) {
    auto watch = startDirectoryWatch(folder, callbacks(), std::move(options));
    EXPECT_TRUE(waitUntil([&] { return readyCalls() == 1; })) << "the watch never became ready";
    return watch;
  }
  int readyCalls() {
    std::lock_guard lock(mutex_);
    return readyCalls_;
  }
  Lines events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  Lines problems() {
    std::lock_guard lock(mutex_);
    return problems_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  bool waitForEvents(std::size_t count) {
    return waitUntil([&] { return events().size() >= count; });
  }
  bool waitForProblems(std::size_t count) {
    return waitUntil([&] { return problems().size() >= count; });
  }
  // Waits for `count` events, then for stragglers, and returns them all.
  Lines settled(std::size_t count) {
    EXPECT_TRUE(waitForEvents(count));
    letStragglersArrive();
    return events();
  }

 private:
  std::mutex mutex_;
  Lines events_;
  Lines problems_;
  int readyCalls_ = 0;
};

std::string line(const char* word, const fs::path& path) {
  return std::string(word) + " " + path.string();
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A file just written anew gives its "add"; a watch that found it while it
// was still being written then also gives its last write as a "modify".
void expectAdded(Recorder& recorder, const fs::path& file) {
  const Lines events = recorder.settled(1);
  const Lines added{line("add", file)};
  const Lines addedThenWritten{line("add", file), line("modify", file)};
  EXPECT_TRUE(events == added || events == addedThenWritten) << ::testing::PrintToString(events);
}

// A file rewritten in place gives one "modify"; a polling watch that looked
// between the truncation and the write saw two states and gives a second one.
void expectModified(Recorder& recorder, const fs::path& file) {
  const Lines events = recorder.settled(1);
  const Lines once{line("modify", file)};
  const Lines twice{line("modify", file), line("modify", file)};
  EXPECT_TRUE(events == once || events == twice) << ::testing::PrintToString(events);
}

struct Backend {
  const char* name;
  WatchBackend backend;
};

class DirectoryWatchTest : public testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    root_ = tree_.root() / "watched";
    write(root_ / "existing" / "old.json", "{}");
  }
  WatchOptions options() const {
    WatchOptions options;
    options.backend = GetParam().backend;
    options.pollInterval = std::chrono::milliseconds(40);
    return options;
  }

  TempTree tree_;
  fs::path root_;
};

TEST_P(DirectoryWatchTest, ReportsEachChangeOnceWithItsFullPath) {
  Recorder recorder;
  auto watch = recorder.start(root_, options());

  const fs::path file = root_ / "existing" / "goblin.json";
  write(file, R"({"hp": 7})");
  expectAdded(recorder, file);

  recorder.clear();
  write(file, R"({"hp": 12, "armor": 3})");
  expectModified(recorder, file);

  recorder.clear();
  fs::remove(root_ / "existing" / "old.json");
  EXPECT_EQ(recorder.settled(1), Lines{line("remove", root_ / "existing" / "old.json")});
  EXPECT_TRUE(recorder.problems().empty());
}

TEST_P(DirectoryWatchTest, CoversFoldersCreatedAfterTheStart) {
  Recorder recorder;
  auto watch = recorder.start(root_, options());

  // Created together with its file, faster than a watch could be added.
  const fs::path deep = root_ / "new" / "deeper" / "notes.txt";
  write(deep, "any kind of file counts");
  expectAdded(recorder, deep);

  // The new folder is watched from now on.
  recorder.clear();
  const fs::path later = root_ / "new" / "deeper" / "later.json";
  write(later, "[]");
  expectAdded(recorder, later);
}

TEST_P(DirectoryWatchTest, RenamesAreARemovalAndAnAddition) {
  Recorder recorder;
  auto watch = recorder.start(root_, options());

  fs::rename(root_ / "existing" / "old.json", root_ / "existing" / "new.json");
  EXPECT_EQ(recorder.settled(2), (Lines{line("remove", root_ / "existing" / "old.json"),
                                        line("add", root_ / "existing" / "new.json")}));

  // A renamed folder takes its files along; later edits use the new path.
  recorder.clear();
  fs::rename(root_ / "existing", root_ / "moved");
  EXPECT_EQ(recorder.settled(2), (Lines{line("remove", root_ / "existing" / "new.json"),
                                        line("add", root_ / "moved" / "new.json")}));
  recorder.clear();
  write(root_ / "moved" / "new.json", "[1, 2, 3]");
  expectModified(recorder, root_ / "moved" / "new.json");
}

TEST_P(DirectoryWatchTest, ReplacingAFileByRenameIsAModification) {
  Recorder recorder;
  auto watch = recorder.start(root_, options());
  // How many editors save: write a temporary file beside, rename it over.
  const fs::path target = root_ / "existing" / "old.json";
  write(root_ / "scratch.tmp", R"({"saved": true})");
  ASSERT_TRUE(recorder.waitForEvents(1));
  fs::rename(root_ / "scratch.tmp", target);
  const Lines events = recorder.settled(2);
  EXPECT_EQ(events.back(), line("modify", target));
}

TEST_P(DirectoryWatchTest, CancellingStopsAllEvents) {
  Recorder recorder;
  auto watch = recorder.start(root_, options());
  write(root_ / "before.json", "1");
  ASSERT_TRUE(recorder.waitForEvents(1));
  watch->cancel();
  recorder.clear();
  write(root_ / "after.json", "2");
  write(root_ / "folder" / "inside" / "x.json", "3");
  fs::remove(root_ / "before.json");
  letStragglersArrive();
  EXPECT_EQ(recorder.events(), Lines{});
  watch.reset();  // destroying a cancelled watch is fine
}

TEST_P(DirectoryWatchTest, RemovedFolderIsReportedAndPickedUpAgain) {
  Recorder recorder;
  auto watch = recorder.start(root_, options());
  fs::remove_all(root_);
  ASSERT_TRUE(recorder.waitForProblems(1));
  EXPECT_EQ(recorder.settled(1), Lines{line("remove", root_ / "existing" / "old.json")});
  ASSERT_EQ(recorder.problems().size(), 1u);
  EXPECT_TRUE(recorder.problems()[0].starts_with("⚠️ The watched folder " + root_.string() +
                                                 " has disappeared"))
      << recorder.problems()[0];

  recorder.clear();
  write(root_ / "back.json", "{}");
  expectAdded(recorder, root_ / "back.json");
  EXPECT_EQ(recorder.problems().size(), 1u);
}

TEST_P(DirectoryWatchTest, FolderMissingAtTheStartIsReportedOnceAndPickedUpWhenItAppears) {
  const fs::path later = tree_.root() / "not-yet";
  Recorder recorder;
  auto watch = recorder.start(later, options());
  ASSERT_TRUE(recorder.waitForProblems(1));
  EXPECT_EQ(recorder.problems(), Lines{"⚠️ The watched folder " + later.string() +
                                       " does not exist — it will be picked up when it appears."});

  write(later / "ember" / "system" / "name.json", R"("Ember")");
  expectAdded(recorder, later / "ember" / "system" / "name.json");

  // Watched as usual from then on.
  recorder.clear();
  write(later / "ember" / "system" / "name.json", R"("Ember II")");
  expectModified(recorder, later / "ember" / "system" / "name.json");
  EXPECT_EQ(recorder.problems().size(), 1u);
}

// The builder follows links to folders, so the watch does too: edits in a
// linked folder count, under the path through the link.
TEST_P(DirectoryWatchTest, FollowsLinksToFoldersWithoutLoopingOnCycles) {
  const fs::path shared = tree_.root() / "shared-system";
  write(shared / "system" / "name.json", R"("Shared")");
  fs::create_directory_symlink(shared, root_ / "linked");
  fs::create_directory_symlink(root_, root_ / "existing" / "back-to-the-top");  // a cycle
  Recorder recorder;
  auto watch = recorder.start(root_, options());

  write(shared / "system" / "name.json", R"("Shared II")");
  expectModified(recorder, root_ / "linked" / "system" / "name.json");

  // A link made while watching is followed as well.
  recorder.clear();
  const fs::path other = tree_.root() / "other-system";
  write(other / "system.kel.json", "{}");
  fs::create_directory_symlink(other, root_ / "late-link");
  ASSERT_TRUE(recorder.waitForEvents(1));
  letStragglersArrive();
  recorder.clear();
  write(other / "system.kel.json", R"({"id": "other"})");
  expectModified(recorder, root_ / "late-link" / "system.kel.json");
  EXPECT_TRUE(recorder.problems().empty());
}

// The builder follows links to files as well, also to files outside the
// folder: an edit there counts, under the link's path.
TEST_P(DirectoryWatchTest, WatchesFilesThatLinksLeadToOutsideTheFolder) {
  const fs::path elsewhere = tree_.root() / "elsewhere";
  write(elsewhere / "name.json", R"("Shared")");
  write(elsewhere / "unrelated.json", "{}");
  const fs::path link = root_ / "existing" / "name.json";
  fs::create_symlink(elsewhere / "name.json", link);
  Recorder recorder;
  auto watch = recorder.start(root_, options());

  write(elsewhere / "name.json", R"("Shared II")");
  expectModified(recorder, link);

  // Saved as many editors save: a new file renamed over the old one. Other
  // files beside the linked one are none of the watch's business.
  recorder.clear();
  write(elsewhere / "name.json.tmp", R"("Shared III, renamed")");
  write(elsewhere / "unrelated.json", R"({"changed": true})");
  fs::rename(elsewhere / "name.json.tmp", elsewhere / "name.json");
  expectModified(recorder, link);

  // A link made while watching is followed as well, and one removed is not.
  recorder.clear();
  write(elsewhere / "later.json", "1");
  fs::create_symlink(elsewhere / "later.json", root_ / "later.json");
  fs::remove(link);
  ASSERT_TRUE(recorder.waitForEvents(2));
  letStragglersArrive();
  recorder.clear();
  write(elsewhere / "later.json", "22");
  write(elsewhere / "name.json", R"("Shared IV")");
  expectModified(recorder, root_ / "later.json");
  EXPECT_TRUE(recorder.problems().empty());
}

// A dev output folder inside the input folder: the build's own writes are no
// change of the sources, or every build would start the next one.
TEST_P(DirectoryWatchTest, IgnoresFoldersItIsToldToIgnore) {
  auto ignored = IgnoredFolders::create();
  ignored->addForGood(root_ / "dev_output");  // does not exist yet
  WatchOptions watchOptions = options();
  watchOptions.ignored = ignored;
  Recorder recorder;
  auto watch = recorder.start(root_, watchOptions);

  write(root_ / "dev_output" / "systems.json", "{}");
  write(root_ / "dev_output" / "ember" / "system.kel", "x");
  std::optional<IgnoredFolders::Scope> release = ignored->ignoreWhile(root_ / "release");
  write(root_ / "release" / "systems.json", "{}");
  const fs::path source = root_ / "existing" / "old.json";
  write(source, R"({"changed": true})");
  expectModified(recorder, source);

  // Once the release is over (and its afterglow has passed), it counts again.
  release.reset();
  std::this_thread::sleep_for(IgnoredFolders::kAfterglow);
  recorder.clear();
  write(root_ / "release" / "notes.txt", "edited by hand");
  expectAdded(recorder, root_ / "release" / "notes.txt");
}

INSTANTIATE_TEST_SUITE_P(Backends, DirectoryWatchTest,
                         testing::Values(Backend{"notifications", WatchBackend::automatic},
                                         Backend{"polling", WatchBackend::polling}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel's watch limit is simulated; the fallback is real polling.
TEST(InotifyWatchLimit, FallsBackToPollingWithOneClearLine) {
  TempTree tree;
  const fs::path root = tree.root();
  write(root / "existing" / "old.json", "{}");
  WatchOptions options;
  options.inotifyWatchLimit = 2;  // the root and "existing"
  options.pollInterval = std::chrono::milliseconds(40);
  Recorder recorder;
  auto watch = recorder.start(root, options);
  EXPECT_TRUE(recorder.problems().empty());

  write(root / "a" / "b" / "one.json", "1");
  ASSERT_TRUE(recorder.waitForProblems(1));
  const std::string problem = recorder.problems()[0];
  EXPECT_TRUE(problem.starts_with("⚠️ ")) << problem;
  EXPECT_NE(problem.find("fs.inotify.max_user_watches"), std::string::npos) << problem;
  EXPECT_NE(problem.find("polling"), std::string::npos) << problem;

  // Still watching, now by polling, in old and new folders alike.
  recorder.clear();
  const fs::path second = root / "a" / "b" / "c" / "two.json";
  write(second, "2");
  write(root / "existing" / "old.json", "changed");
  const Lines events = recorder.settled(2);
  EXPECT_NE(std::find(events.begin(), events.end(), line("add", second)), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), line("modify", root / "existing" / "old.json")),
            events.end());
  EXPECT_EQ(recorder.problems().size(), 1u);
}

TEST(InotifyWatchLimit, TreeOverTheLimitAtStartIsPolledFromTheStart) {
  TempTree tree;
  const fs::path root = tree.root();
  write(root / "existing" / "old.json", "{}");
  WatchOptions options;
  options.inotifyWatchLimit = 1;
  options.pollInterval = std::chrono::milliseconds(40);
  Recorder recorder;
  auto watch = recorder.start(root, options);
  ASSERT_TRUE(recorder.waitForProblems(1));
  write(root / "existing" / "new.json", "{}");
  expectAdded(recorder, root / "existing" / "new.json");
}

}  // namespace
}  // namespace kel
