// The states a cache keeps: listed with their targets, pruned when their
// target is gone (or, when asked, when unused for long), never while a build
// holds them, and pruned by builds themselves once a day.
#include "system_builder/engine/kept_states.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "support/console_capture.h"
#include "support/temp_tree.h"
#include "system_builder/engine/build.h"
#include "system_builder/engine/state_lock.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::TempTree;

// Sets the modification time of `path` to `daysAgo` days before now.
void age(const fs::path& path, int daysAgo) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(24 * daysAgo));
}

class KeptStates : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("in/alpha/system.kel.json", R"({"id": "alpha", "name": "Alpha"})");
    tree.write("in/alpha/resources/fire.json", R"({"name": "Fire"})");
  }

  fs::path root() { return tree / "cache"; }

  // A build into `target`; the folder of its state.
  fs::path build(const std::string& target) {
    BuildOptions options;
    options.stateFolder = root();
    {
      ConsoleCapture quiet;
      buildAll(tree / "in", tree / target, options);
    }
    return folderOf(target);
  }

  fs::path folderOf(const std::string& target) {
    for (const KeptState& state : listKeptStates(root())) {
      if (state.target == fs::canonical(tree / target).string()) return state.folder;
    }
    return {};
  }

  std::vector<std::string> targets(const std::vector<KeptState>& states) {
    std::vector<std::string> names;
    for (const KeptState& state : states)
      names.push_back(state.target ? fs::path(*state.target).filename().string() : "?");
    return names;
  }

  TempTree tree;
};

TEST_F(KeptStates, PruneRemovesExactlyTheStatesOfGoneTargetsThatNoBuildHolds) {
  const fs::path live = build("live");
  const fs::path gone = build("gone");
  const fs::path held = build("held");
  fs::remove_all(tree / "gone");
  fs::remove_all(tree / "held");
  // What is not a state of a build is never touched.
  tree.write("cache/notes.txt", "mine");
  tree.write("cache/00000000000000aa/mine.txt", "no note: whose it is, is not known");

  const std::vector<KeptState> listed = listKeptStates(root());
  EXPECT_EQ(targets(listed), (std::vector<std::string>{"gone", "held", "live", "?"}));
  for (const KeptState& state : listed) {
    EXPECT_EQ(state.gone, state.target && !state.target->ends_with("live")) << state.folder;
    EXPECT_GT(state.bytes, 0u);
    EXPECT_LE(std::abs(state.lastUse - std::time(nullptr)), 60) << state.folder;
  }

  {
    // A build that runs holds its state's lock.
    const std::optional<StateLock> running = StateLock::take(held, StateLock::Wait::no);
    ASSERT_TRUE(running);
    const PruneResult pruned = pruneKeptStates(root(), std::nullopt);
    EXPECT_EQ(targets(pruned.removed), std::vector<std::string>{"gone"});
    EXPECT_EQ(targets(pruned.inUse), std::vector<std::string>{"held"});
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(held / "state"));
  }
  EXPECT_EQ(targets(pruneKeptStates(root(), std::nullopt).removed),
            std::vector<std::string>{"held"});
  EXPECT_FALSE(fs::exists(held));
  EXPECT_TRUE(fs::exists(live / "state"));
  EXPECT_TRUE(fs::exists(tree / "cache/notes.txt"));
  EXPECT_TRUE(fs::exists(tree / "cache/00000000000000aa/mine.txt"));

  // Built again, a pruned target gets a state anew.
  tree.mkdir("gone");
  EXPECT_FALSE(build("gone").empty());
}

TEST_F(KeptStates, OlderThanAlsoRemovesStatesUnusedThatLong) {
  const fs::path recent = build("recent");
  const fs::path old = build("old");
  for (const auto& entry : fs::directory_iterator(old)) age(entry.path(), 10);
  EXPECT_TRUE(pruneKeptStates(root(), std::chrono::hours(24 * 11)).removed.empty());
  EXPECT_EQ(targets(pruneKeptStates(root(), std::chrono::hours(24 * 9)).removed),
            std::vector<std::string>{"old"});
  EXPECT_TRUE(fs::exists(recent / "state"));
  // A build uses it again: it is recent again.
  build("old");
  for (const KeptState& state : listKeptStates(root()))
    EXPECT_LE(std::abs(state.lastUse - std::time(nullptr)), 60) << state.folder;
}

TEST_F(KeptStates, BuildsPruneTheStatesOfGoneTargetsOnceADay) {
  build("a");
  const fs::path gone = build("b");
  fs::remove_all(tree / "b");
  build("a");  // the first build pruned today already
  EXPECT_TRUE(fs::exists(gone));
  age(root() / "last-prune", 2);
  build("a");
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(targets(listKeptStates(root())), std::vector<std::string>{"a"});
}

}  // namespace
}  // namespace kel
