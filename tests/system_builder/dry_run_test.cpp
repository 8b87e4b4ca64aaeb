// A dry run plans a build and writes nothing: after each kind of edit it
// lists exactly the outputs that the following build writes, with a reason,
// and it leaves the target and the cache as they were, which a file system
// that refuses every write proves.
#include "base/file_system.h"
#include "system_builder/engine/build.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/console_capture.h"
#include "support/temp_tree.h"
#include "support/tree_snapshot.h"
#include "system_builder/engine/build_state_store.h"
#include "system_builder/engine/target_note.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::snapshot;
using test::TempTree;

// The real calls, with every call that could change the disk refused and
// recorded: a dry run must make none. The others are counted, and the
// `failAt`-th of them fails with EIO.
class ReadOnlyFileSystem : public FileSystem {
 public:
  // This is compared with the running count of passed-through operations. Refused writes do not
  // advance that count.
  long failAt = 0;  // 1-based; 0: never

  // Returns a copy taken under the lock, so a caller never reads the vector while an override is
  // appending to it.
  std::vector<std::string> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  long count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

  int open(int folder, const char* path, int flags, mode_t mode) override {
    // An open with any flag that can create, truncate or write is treated as a write. It is
    // refused before the fault count, so it is never counted.
    if ((flags & (O_CREAT | O_TRUNC | O_WRONLY | O_RDWR)) != 0) return refuse("open", path);
    if (fails()) return -1;
    return FileSystem::open(folder, path, flags, mode);
  }
  int stat(int folder, const char* path, struct ::stat& info, int flags) override {
    if (fails()) return -1;
    return FileSystem::stat(folder, path, info, flags);
  }
  ssize_t read(int fd, void* into, std::size_t size, off_t at) override {
    if (fails()) return -1;
    return FileSystem::read(fd, into, size, at);
  }
  int names(int folder, std::vector<std::string>& into) override {
    if (fails()) return -1;
    return FileSystem::names(folder, into);
  }
  int pathOf(int fd, std::string& into) override {
    if (fails()) return -1;
    return FileSystem::pathOf(fd, into);
  }
  // Each call that changes the disk is refused and recorded with the path it names. It is recorded
  // with an empty path when the call takes only a descriptor.
  ssize_t write(int, const void*, std::size_t, off_t) override { return refuse("write", ""); }
  int makeFolder(int, const char* path, mode_t) override { return refuse("makeFolder", path); }
  int link(int, const char*, int, const char* to, int) override { return refuse("link", to); }
  int rename(int, const char*, int, const char* to) override { return refuse("rename", to); }
  int remove(int, const char* path, int) override { return refuse("remove", path); }
  int truncate(int, off_t) override { return refuse("truncate", ""); }
  int flush(int) override { return refuse("flush", ""); }
  int flushAll(int) override { return refuse("flushAll", ""); }
  // Only an exclusive lock is refused. Shared locks and unlocks are counted and passed on.
  int lock(int fd, int operation) override {
    if ((operation & LOCK_EX) != 0) return refuse("exclusive lock", "");
    if (fails()) return -1;
    return FileSystem::lock(fd, operation);
  }

 private:
  // Counts each passed-through operation. Only the one whose number equals failAt fails, once,
  // with EIO. With failAt 0 nothing matches, since the first count is 1.
  bool fails() {
    std::lock_guard lock(mutex_);
    if (++count_ != failAt) return false;
    errno = EIO;
    return true;
  }
  // EROFS and -1 make the refusal look like a read-only disk to the caller.
  int refuse(const char* operation, const char* path) {
    std::lock_guard lock(mutex_);
    writes_.push_back(std::string(operation) + " " + path);
    errno = EROFS;
    return -1;
  }
  std::mutex mutex_;
  std::vector<std::string> writes_;
  long count_ = 0;
};

// Builds a resource document. The name and the single stat's value are spliced in as raw JSON
// text, so an edit can change the file's size or keep it.
std::string resource(const std::string& name, const std::string& value) {
  return R"({"resource_id": "spell", "name": ")" + name + R"(", "updated_at": "2026-01-01", )" +
         R"("stats": [{"id": "level", "value": )" + value + "}]}";
}

// The path in `target` of the first package of `system`.
std::string packageOf(const fs::path& target, const std::string& system) {
  // Returns on the first entry in whatever order the directory lists it. The result is only
  // definite for a system with a single package.
  for (const auto& entry : fs::directory_iterator(target / system / "resources"))
    return system + "/resources/" + entry.path().filename().string();
  return {};
}

// The dry run's reports from onOutputChange, split by kind and keyed by relative path.
struct Plan {
  std::map<std::string, std::string> writes;  // path: reason
  std::map<std::string, std::string> removals;
  // filesKept from the dry run's report.
  std::size_t kept = 0;
  std::string error;  // what the dry run threw, if it did
};

class DryRun : public ::testing::Test {
 protected:
  // There are two systems. alpha has a system folder of parts and resource_instances. beta has its
  // system file at the top and a resources folder.
  void SetUp() override {
    tree_.write("in/alpha/system/system.kel.json", R"({"id": "alpha", "name": "Alpha"})");
    tree_.write("in/alpha/system/rules/combat.json", R"({"round": 6})");
    tree_.write("in/alpha/resource_instances/fire.json", resource("Fire", "1"));
    tree_.write("in/alpha/resource_instances/ice.json", resource("Ice", "2"));
    tree_.write("in/beta/system.kel.json", R"({"id": "beta", "name": "Beta"})");
    tree_.write("in/beta/resources/stone.json", resource("Stone", "3"));
  }

  // A zero timestamp granularity compares modification times exactly, which the in-place edit case
  // relies on. The state folder sits inside the temporary tree, and notices are dropped.
  BuildOptions options(BuildStateUse use = BuildStateUse::reuse) {
    BuildOptions options;
    options.state = use;
    options.stateFolder = tree_ / "state";
    options.onNotice = [](const std::string&) {};
    options.timestampGranularity = std::chrono::nanoseconds(0);
    return options;
  }

  fs::path input() { return tree_ / "in"; }
  fs::path target() { return tree_ / "T"; }

  // The dry run's plan, made on a file system that takes no write and fails
  // its `failAt`-th other operation; `operations` is how many there were.
  Plan dryRun(long failAt = 0, long* operations = nullptr) {
    Plan plan;
    BuildOptions planning = options();
    planning.dryRun = true;
    // A dry run must never report an output written; its plan comes only through onOutputChange.
    planning.onOutputWritten = [](const std::string& relative) {
      ADD_FAILURE() << "a dry run wrote " << relative;
    };
    planning.onOutputChange = [&plan](const OutputChange& change) {
      auto& into = change.kind == OutputChange::Kind::write ? plan.writes : plan.removals;
      // emplace fails on a repeated path, so an output reported twice fails the test.
      EXPECT_TRUE(into.emplace(change.relative, change.reason).second) << change.relative;
    };
    ReadOnlyFileSystem readOnly;
    readOnly.failAt = failAt;
    {
      // Kept in its own block so that the scoped file system, the capture and the build all end
      // before readOnly's records are read.
      const UsingFileSystem scoped(readOnly);
      ConsoleCapture quiet;
      // An error is kept, not rethrown, so the check that nothing was written also runs for
      // failing runs.
      try {
        const BuildReport report = buildAll(input(), target(), planning);
        plan.kept = report.filesKept;
        EXPECT_EQ(report.filesWritten, 0u);
      } catch (const std::exception& error) {
        plan.error = error.what();
      }
    }
    // A dry run that tried any write, even a refused one, leaves an entry here.
    EXPECT_EQ(readOnly.writes(), std::vector<std::string>{});
    if (operations != nullptr) *operations = readOnly.count();
    return plan;
  }

  // What a real build writes, as it reports it, and the lines it explains.
  struct Written {
    std::set<std::string> files;
    std::map<std::string, std::string> explained;
    std::size_t kept = 0;
  };
  // Runs a real build with reused state. It records the files reported written and the reasons
  // given for writes, for comparison with a plan.
  Written build() {
    Written written;
    BuildOptions building = options();
    building.onOutputWritten = [&](const std::string& relative) { written.files.insert(relative); };
    building.onOutputChange = [&](const OutputChange& change) {
      if (change.kind == OutputChange::Kind::write)
        written.explained.emplace(change.relative, change.reason);
    };
    ConsoleCapture quiet;
    written.kept = buildAll(input(), target(), building).filesKept;
    return written;
  }

  TempTree tree_;
};

// One scenario: the state before, an edit to the tree, and the plan lines it must produce.
struct EditCase {
  const char* name;
  // What comes before the edit: a build with state, one without, or none.
  enum { built, builtWithoutState, nothing } before;
  std::function<void(TempTree&)> edit;
  // Lines the plan must hold (the path may be "@alpha": a package of alpha).
  std::vector<std::pair<std::string, std::string>> expected;
};

class DryRunEdits : public DryRun, public ::testing::WithParamInterface<int> {};

const std::vector<EditCase>& editCases() {
  // Static, so the list is built once and the instantiation can size its range from it.
  static const std::vector<EditCase> cases = {
      {"target missing", EditCase::nothing, nullptr, {{"systems.json", "no previous build"}}},
      {"no previous state",
       EditCase::builtWithoutState,
       [](TempTree& tree) { tree.write("in/alpha/system/rules/combat.json", "{}"); },
       {{"alpha/system.composed.json", "no previous build"}}},
      {"nothing changed", EditCase::built, [](TempTree&) {}, {}},
      {"a part edited",
       EditCase::built,
       [](TempTree& tree) { tree.write("in/alpha/system/rules/combat.json", R"({"round": 10})"); },
       {{"alpha/system.composed.json", "content changed"},
        {"alpha/system.kel", "content changed"}}},
      {"a resource added",
       EditCase::built,
       [](TempTree& tree) {
         // A third alpha resource makes one new package; alpha's archive reports one piece made
         // and two kept.
         tree.write("in/alpha/resource_instances/wind.json", resource("Wind", "4"));
       },
       {{"alpha/resources.json", "content changed"},
        {"alpha/resources/spell_wind.kel", "new input"},
        {"alpha/resources.kel.gzip", "1 piece made, 2 kept"}}},
      {"a resource edited",
       EditCase::built,
       [](TempTree& tree) { tree.write("in/beta/resources/stone.json", resource("Stone", "300")); },
       {{"beta/resources/spell_stone.kel", "input changed (size)"}}},
      {"a resource edited in place",
       EditCase::built,
       [](TempTree& tree) {
         // "4" has the same length as the old "3", so only the modification time shows the edit.
         // The time is moved one second on in case the rewrite keeps the old time.
         const fs::path file = tree.write("in/beta/resources/stone.json", resource("Stone", "4"));
         fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(1));
       },
       {{"beta/resources/spell_stone.kel", "input changed (modification time)"}}},
      {"a resource removed",
       EditCase::built,
       [](TempTree& tree) { fs::remove(tree / "in/alpha/resource_instances/ice.json"); },
       {{"alpha/resources.json", "content changed"}}},
      {"an output deleted by hand",
       EditCase::built,
       [](TempTree& tree) {
         // Removes systems.kel and beta's only package, so beta's archive then reports 0 pieces
         // kept.
         fs::remove(tree / "T/systems.kel");
         fs::remove(tree / "T" / packageOf(tree / "T", "beta"));
       },
       {{"systems.kel", "output missing"},
        {"@beta", "output missing"},
        {"beta/resources.kel.gzip", "1 piece made, 0 kept"}}},
      {"an output changed on disk",
       EditCase::built,
       [](TempTree& tree) { tree.write("T/alpha/system.composed.json", "{}"); },
       {{"alpha/system.composed.json", "output changed on disk"}}},
  };
  return cases;
}

TEST_P(DryRunEdits, ListsWhatTheBuildWritesAndWritesNothing) {
  const EditCase& edit = editCases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(edit.name);
  // builtWithoutState builds with BuildStateUse::none, leaving no state for the dry run to compare
  // against.
  if (edit.before != EditCase::nothing) {
    ConsoleCapture quiet;
    buildAll(input(), target(),
             options(edit.before == EditCase::built ? BuildStateUse::reuse : BuildStateUse::none));
  }
  if (edit.edit) edit.edit(tree_);

  // Taken before the dry run, so any change it makes to the target or the state folder shows up.
  const auto targetBefore = snapshot(target());
  const auto cacheBefore = snapshot(tree_ / "state");
  const Plan plan = dryRun();
  EXPECT_EQ(snapshot(target()), targetBefore);
  EXPECT_EQ(snapshot(tree_ / "state"), cacheBefore);
  // In the nothing case the target must still be absent: the dry run creates no folder.
  EXPECT_EQ(fs::exists(target()), edit.before != EditCase::nothing);
  // No stopped build left files here, so no case may plan a removal.
  EXPECT_TRUE(plan.removals.empty());
  EXPECT_EQ(plan.error, "");

  // The build after the dry run must write exactly the planned paths, with the same reasons and
  // the same kept count.
  const Written written = build();
  std::set<std::string> planned;
  for (const auto& [path, reason] : plan.writes) planned.insert(path);
  EXPECT_EQ(planned, written.files);
  EXPECT_EQ(plan.writes, written.explained);
  EXPECT_EQ(plan.kept, written.kept);
  for (auto [path, reason] : edit.expected) {
    // "@" is replaced by the first package of the named system, looked up in the target just
    // built.
    if (path.starts_with('@')) path = packageOf(target(), path.substr(1));
    const auto it = plan.writes.find(path);
    if (it == plan.writes.end()) {
      std::string lines;
      // Prints the whole plan so a failure shows what was planned instead.
      for (const auto& [planned, why] : plan.writes) lines += "\n" + planned + ": " + why;
      ADD_FAILURE() << path << " is not in the plan:" << lines;
    } else {
      EXPECT_EQ(it->second, reason) << path;
    }
  }
}

// One test per case, with indexes 0 to editCases().size() - 1.
INSTANTIATE_TEST_SUITE_P(Edits, DryRunEdits,
                         ::testing::Range(0, static_cast<int>(editCases().size())));

TEST_F(DryRun, NothingChangedPlansNothingAndCountsTheKeptFiles) {
  {
    ConsoleCapture quiet;
    buildAll(input(), target(), options());
  }
  // With state from the build just made, nothing needs writing and every output counts as kept.
  const Plan plan = dryRun();
  EXPECT_EQ(plan.error, "");
  EXPECT_TRUE(plan.writes.empty());
  // systems.json and .kel; per system the two document files, the two
  // catalogue files and the archive; three packages.
  EXPECT_EQ(plan.kept, 2u + 2 * 5 + 3);
}

// What a stopped build left is a removal of the plan, and stays until the
// build removes it.
TEST_F(DryRun, LeftoversOfAStoppedBuildArePlannedAsRemovals) {
  {
    ConsoleCapture quiet;
    buildAll(input(), target(), options());
  }
  const std::string canonical = fs::canonical(target()).string();
  const fs::path stateFolder = tree_ / "state" / BuildStateStore::folderNameOf(canonical);
  const std::string tag = "0123456789abcdef";
  // The note records the canonical target and the tag. Temporary files carrying that tag, at the
  // top and in a nested folder, are then planned as removals.
  writeTargetNote(stateFolder, TargetNote{canonical, {tag}});
  tree_.write("T/.kel-tmp." + tag + ".1", "half");
  tree_.write("T/alpha/resources/.kel-tmp." + tag + ".2", "half");
  // Not a leftover: another tag.
  tree_.write("T/.kel-tmp.fedcba9876543210.3", "the user's");

  const auto before = snapshot(target());
  const Plan plan = dryRun();
  EXPECT_EQ(snapshot(target()), before);
  EXPECT_EQ(plan.error, "");
  const std::map<std::string, std::string> expected = {
      {".kel-tmp." + tag + ".1", "left by a stopped build"},
      {"alpha/resources/.kel-tmp." + tag + ".2", "left by a stopped build"}};
  EXPECT_EQ(plan.removals, expected);
  EXPECT_TRUE(plan.writes.empty());

  // The real build removes both leftovers, writes nothing and keeps the file with the other tag.
  const Written written = build();
  EXPECT_TRUE(written.files.empty());
  EXPECT_FALSE(fs::exists(target() / (".kel-tmp." + tag + ".1")));
  EXPECT_FALSE(fs::exists(target() / ("alpha/resources/.kel-tmp." + tag + ".2")));
  EXPECT_TRUE(fs::exists(target() / ".kel-tmp.fedcba9876543210.3"));
}

// Whatever read fails, a dry run still writes nothing: it fails, or plans
// without what it could not read.
TEST_F(DryRun, AFaultAtAnyOperationWritesNothing) {
  {
    ConsoleCapture quiet;
    buildAll(input(), target(), options());
  }
  // The added resource gives the run inputs to read and a package to plan, so faults fall on
  // planning steps too.
  tree_.write("in/alpha/resource_instances/wind.json", resource("Wind", "4"));
  const auto targetBefore = snapshot(target());
  const auto cacheBefore = snapshot(tree_ / "state");
  long operations = 0;
  // A run with no faults counts the operations, so each one can then be failed in turn.
  const Plan clean = dryRun(0, &operations);
  EXPECT_EQ(clean.error, "");
  // This guards against a count too small for the loop to cover much.
  ASSERT_GT(operations, 10);
  for (long n = 1; n <= operations; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    // The plan itself is ignored, since the run may fail or plan less. dryRun still checks that no
    // write was tried.
    dryRun(n);
    EXPECT_EQ(snapshot(target()), targetBefore);
    EXPECT_EQ(snapshot(tree_ / "state"), cacheBefore);
  }
}

// The same error as the build, and nothing written on the way to it.
TEST_F(DryRun, AnUnreadableInputFailsAsTheBuildDoes) {
  {
    ConsoleCapture quiet;
    buildAll(input(), target(), options());
  }
  // Truncated JSON in a new resource file.
  tree_.write("in/alpha/resource_instances/broken.json", R"({"name": )");
  const auto before = snapshot(target());
  const std::string planned = dryRun().error;
  EXPECT_EQ(snapshot(target()), before);
  std::string built;
  try {
    ConsoleCapture quiet;
    buildAll(input(), target(), options());
    ADD_FAILURE() << "the build succeeded";
  } catch (const std::exception& error) {
    built = error.what();
  }
  // Both must fail, with the same message.
  EXPECT_FALSE(planned.empty());
  EXPECT_EQ(planned, built);
}

}  // namespace
}  // namespace kel
