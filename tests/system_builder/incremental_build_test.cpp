/*
 * Checks that a build which reuses its state folder leaves the same target and prints the same
 * console lines as a full build, through edits, damaged outputs, racy file times, spoiled or
 * foreign state, a held lock, a failed build and unusual names. The fixture writes the input, and
 * buildAndCompare runs generateAllFiles into a copy of the current target and then buildAll with
 * the state into the target itself, comparing lines and trees. Notices from the build collect in
 * notices_ and are counted per step. Within a test the steps run in order, and each one relies on
 * the target and state left by the step before.
 */
#include "base/file_system.h"
#include "system_builder/engine/build.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "support/console_capture.h"
#include "support/target_comparison.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::TempTree;

// The value is spliced in as raw JSON, so "111" becomes the number 111, while the name goes
// between quotes exactly as given.
std::string resource(const std::string& name, const std::string& value) {
  return R"({"resource_id": "spell", "name": ")" + name + R"(", "updated_at": "2026-01-01", )" +
         R"("stats": [{"id": "level", "value": )" + value + "}]}";
}

// An input of two systems (a parts tree and a legacy file), a target, and a
// build state folder of its own.
class IncrementalBuild : public ::testing::Test {
 protected:
  // Five resource files in all (fire, ice, twin_a, twin_b, stone), which matches the first build's
  // count of five packaged.
  void SetUp() override {
    tree_.write("in/alpha/system/system.kel.json", R"({"id": "alpha", "name": "Alpha"})");
    tree_.write("in/alpha/system/rules/combat.json", R"({"round": 6})");
    tree_.write("in/alpha/system/stats/might.json", R"([{"id": "might", "max": 5}])");
    tree_.write("in/alpha/resource_instances/fire.json", resource("Fire", "1"));
    tree_.write("in/alpha/resource_instances/ice.kel.json", resource("Ice", "2"));
    // Two files with one package name: the later in listing order wins.
    tree_.write("in/alpha/resource_instances/twin_a.json", resource("Twin", "10"));
    tree_.write("in/alpha/resource_instances/twin_b.json", resource("Twin", "20"));
    tree_.write("in/beta/system.kel.json", R"({"id": "beta", "name": "Beta", "version": "2"})");
    tree_.write("in/beta/resources/stone.json", resource("Stone", "3"));
  }

  // Every build uses the same state folder under the tree, so the state left by one build is read
  // by the next; notices go to notices_ for counting.
  BuildOptions options(BuildStateUse use = BuildStateUse::reuse) {
    BuildOptions options;
    options.state = use;
    options.stateFolder = tree_ / "state";
    options.onNotice = [this](const std::string& line) { notices_.push_back(line); };
    // The inputs are written just before each build: a file counts as just
    // changed only when its times are in the future (see the racy test).
    options.timestampGranularity = std::chrono::nanoseconds(0);
    return options;
  }

  fs::path input() { return tree_ / "in"; }
  fs::path target() { return tree_ / "T"; }

  // Builds with the state, and without it into a copy of the target as it
  // was; both must give what a client sees alike, with the same lines.
  BuildReport buildAndCompare(const std::string& step) {
    SCOPED_TRACE(step);
    // Copying the target first gives the full build the same leftover and hand-damaged files that
    // the stateful build sees, so any difference between them comes from the state.
    fs::remove_all(tree_ / "full");
    if (fs::exists(target())) fs::copy(target(), tree_ / "full", fs::copy_options::recursive);
    std::vector<std::string> fullLines;
    {
      ConsoleCapture console;
      generateAllFiles(input(), tree_ / "full", true);
      fullLines = console.lines();
    }
    BuildReport report;
    {
      // The stateful build's lines must equal the full build's even when it skips work, so
      // warnings about the input are printed either way.
      ConsoleCapture console;
      report = buildAll(input(), target(), options());
      EXPECT_EQ(console.lines(), fullLines);
    }
    test::expectSameTargets(tree_ / "full", target());
    return report;
  }

  TempTree tree_;
  std::vector<std::string> notices_;
};

TEST_F(IncrementalBuild, EveryEditGivesWhatAFullBuildGives) {
  BuildReport report = buildAndCompare("first build");
  EXPECT_FALSE(report.usedState);
  EXPECT_EQ(report.resourcesPackaged, 5u);

  // With no input changed the state is used and no system, package or file is touched.
  report = buildAndCompare("nothing changed");
  EXPECT_TRUE(report.usedState);
  EXPECT_EQ(report.systemsComposed, 0u);
  EXPECT_EQ(report.resourcesPackaged, 0u);
  EXPECT_EQ(report.filesWritten, 0u);

  tree_.write("in/alpha/resource_instances/fire.json", resource("Fire", "111"));
  report = buildAndCompare("a resource's value changed");
  EXPECT_EQ(report.resourcesChanged, 1u);
  EXPECT_EQ(report.resourcesPackaged, 1u);
  EXPECT_EQ(report.systemsComposed, 0u);
  // The package and the archive: the catalogue entry (id, name, path, time)
  // stays as it was.
  EXPECT_EQ(report.filesWritten, 2u);

  // Changing a part recomposes the one system without repackaging any of its resources.
  tree_.write("in/alpha/system/rules/combat.json", R"({"round": 10})");
  report = buildAndCompare("a part file changed");
  EXPECT_EQ(report.partFilesChanged, 1u);
  EXPECT_EQ(report.systemsComposed, 1u);
  EXPECT_EQ(report.resourcesPackaged, 0u);

  tree_.write("in/alpha/resource_instances/wind.json", resource("Wind", "4"));
  report = buildAndCompare("a resource added");
  EXPECT_EQ(report.resourcesAdded, 1u);

  fs::remove(tree_ / "in/alpha/resource_instances/ice.kel.json");
  // A removal packages nothing; only the removed count moves.
  report = buildAndCompare("a resource removed");
  EXPECT_EQ(report.resourcesRemoved, 1u);
  EXPECT_EQ(report.resourcesPackaged, 0u);

  // The later twin's content is the one the output shows, and the earlier twin's edit below must
  // still leave a target equal to the full build's.
  tree_.write("in/alpha/resource_instances/twin_b.json", resource("Twin", "30"));
  buildAndCompare("the later of two files with one package name changed");
  tree_.write("in/alpha/resource_instances/twin_a.json", resource("Twin", "40"));
  buildAndCompare("the earlier of two files with one package name changed");

  tree_.write("in/alpha/system/rules/new.json", R"({"fresh": true})");
  buildAndCompare("a part file added");
  fs::remove(tree_ / "in/alpha/system/stats/might.json");
  buildAndCompare("a part file removed");

  // A symlink named "loop" that points to itself; this and the links below must give the same
  // error lines as the full build.
  fs::create_symlink("loop", tree_ / "in/alpha/system/rules/loop");
  buildAndCompare("a looping link in the parts tree, which the composition reports");
  // A FIFO where an index file is expected; the stateful build must reach the same result as the
  // full build rather than differ on it.
  ASSERT_EQ(::mkfifo((tree_ / "in/alpha/system/rules/index.kel.json").c_str(), 0644), 0);
  buildAndCompare("a FIFO as an index file");
  fs::remove(tree_ / "in/alpha/system/rules/index.kel.json");
  fs::create_directory_symlink("..", tree_ / "in/alpha/system/rules/up");
  buildAndCompare("a link cycle in the parts tree");
  fs::create_symlink("loop2", tree_ / "in/alpha/resource_instances/loop2.json");
  buildAndCompare("a looping link among the resource files");

  tree_.write("in/beta/system.kel.json", R"({"id": "beta", "name": "Beta", "version": "3"})");
  buildAndCompare("a legacy system file changed");
  // Renaming resources to resource_instances moves the legacy system's resources to the other
  // folder name.
  fs::rename(tree_ / "in/beta/resources", tree_ / "in/beta/resource_instances");
  buildAndCompare("the instances folder renamed");
  tree_.write("in/gamma/system.kel.json", R"({"id": "gamma", "name": "Gamma"})");
  buildAndCompare("a system added");
  fs::remove_all(tree_ / "in/gamma");
  report = buildAndCompare("a system removed");
  EXPECT_EQ(report.filesWritten, 2u);  // systems.json and systems.kel
}

// Each damage is made by hand to the target, and the stateful build must notice it from the target
// itself and write the file again.
TEST_F(IncrementalBuild, OutputsChangedByHandAreWrittenAgain) {
  buildAndCompare("first build");
  struct Damage {
    const char* label;
    const char* file;
    void (*apply)(const fs::path&);
  };
  const Damage damages[] = {
      {"package deleted", "alpha/resources/spell_fire.kel",
       [](const fs::path& f) { fs::remove(f); }},
      {"package truncated", "alpha/resources/spell_fire.kel",
       [](const fs::path& f) { fs::resize_file(f, 3); }},
      {"archive deleted", "alpha/resources.kel.gzip", [](const fs::path& f) { fs::remove(f); }},
      {"catalogue replaced", "alpha/resources.json",
       [](const fs::path& f) { writeFileAtomic(f, "{}"); }},
      {"document overwritten in place", "alpha/system.composed.json",
       [](const fs::path& f) { std::ofstream(f, std::ios::in | std::ios::out) << "{}  "; }},
      {"systems catalogue deleted", "systems.kel", [](const fs::path& f) { fs::remove(f); }},
  };
  for (const Damage& damage : damages) {
    damage.apply(target() / damage.file);
    const BuildReport report = buildAndCompare(damage.label);
    EXPECT_GE(report.filesWritten, 1u) << damage.label;
  }
}

TEST_F(IncrementalBuild, AFileChangedWithItsSizeAndTimeKeptIsSeen) {
  buildAndCompare("first build");
  const fs::path file = tree_ / "in/alpha/resource_instances/fire.json";
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  // Same size, same modification time: only the change time tells.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  const std::string changed = resource("Fire", "9");
  // "9" is as long as the original "1", so the rewritten file keeps its byte size exactly.
  ASSERT_EQ(changed.size(), static_cast<std::size_t>(before.st_size));
  ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
  // Restores the access and modification times; the change time cannot be set this way, so it
  // still moves forward.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::futimens(fd, times), 0);
  ::close(fd);
  const BuildReport report = buildAndCompare("changed in place");
  EXPECT_EQ(report.resourcesChanged, 1u);
}

TEST_F(IncrementalBuild, AFileChangedRightAfterItWasReadIsCheckedByContent) {
  const fs::path file = tree_ / "in/alpha/resource_instances/fire.json";
  // A modification time in the future keeps the file "just changed" for
  // every build of this test, as a file written in the same clock tick as
  // the build read it would be.
  const auto soon = fs::file_time_type::clock::now() + std::chrono::hours(1);
  fs::last_write_time(file, soon);
  buildAndCompare("first build");
  // Fire is re-read because its time lies ahead of the build, and its content matches the stored
  // content, so nothing is written.
  BuildReport report = buildAndCompare("racy, unchanged");
  EXPECT_EQ(report.resourcesPackaged, 0u);
  EXPECT_EQ(report.resourcesChecked, 1u);  // read again to compare, and found as it was
  EXPECT_EQ(report.resourcesChanged, 0u);
  EXPECT_EQ(report.filesWritten, 0u);

  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  const std::string changed = resource("Fire", "8");
  // "8" has the same length as "1", so the file keeps its size.
  ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
  ::close(fd);
  // The write moved the modification time to now, so it is set into the future again to keep the
  // file racy.
  fs::last_write_time(file, soon);
  report = buildAndCompare("racy, changed");
  EXPECT_EQ(report.resourcesChanged, 1u);
}

TEST_F(IncrementalBuild, AStateThatCannotBeTrustedMeansAFullBuild) {
  buildAndCompare("first build");
  fs::path stateFile;
  for (const auto& entry : fs::recursive_directory_iterator(tree_ / "state")) {
    if (entry.path().filename() == "state") stateFile = entry.path();
  }
  ASSERT_FALSE(stateFile.empty());
  // The state as a good build left it, used as the base for several of the spoils below.
  const std::string whole = TempTree::read(stateFile);

  struct Spoil {
    const char* label;
    std::function<void(const fs::path&)> apply;
  };
  const auto content = [](std::string bytes) {
    return [bytes](const fs::path& file) { writeFileAtomic(file, bytes); };
  };
  std::string flipped = whole;
  // XOR with 0x40 flips a single bit in the middle byte, which the state's check must catch.
  flipped[whole.size() / 2] = static_cast<char>(flipped[whole.size() / 2] ^ 0x40);
  const Spoil spoils[] = {
      {"torn", content(whole.substr(0, whole.size() / 2))},
      {"a byte changed", content(flipped)},
      {"a byte more", content(whole + "x")},
      {"empty", content("")},
      {"not a state", content("{\"hello\": 1}")},
      // Opened without blocking, or the build would wait for a writer while
      // it holds the lock.
      {"a FIFO",
       [](const fs::path& file) {
         fs::remove(file);
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       }},
      // Refused by its header before a byte of the rest is read.
      {"4 GiB of holes",
       [&](const fs::path& file) {
         // Puts the good bytes back first, since an earlier spoil replaced the file; the truncate
         // then stretches it to 4 GiB while its header still describes the original.
         writeFileAtomic(file, whole);
         ASSERT_EQ(::truncate(file.c_str(), off_t{4} << 30), 0);
       }},
      {"a folder",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directory(file);
       }},
  };
  for (const Spoil& spoil : spoils) {
    spoil.apply(stateFile);
    notices_.clear();
    const BuildReport report = buildAndCompare(spoil.label);
    EXPECT_FALSE(report.usedState) << spoil.label;
    ASSERT_EQ(notices_.size(), 1u) << spoil.label;
    EXPECT_NE(notices_[0].find("building everything"), std::string::npos) << notices_[0];
    // remove_all because the spoil may have been a folder; the build after it writes a good state
    // so the next spoil starts clean.
    fs::remove_all(stateFile);
    buildAll(input(), target(), options());
  }

  // The state of another target, put in this one's place.
  const fs::path other = tree_ / "other";
  // Another target sharing this state folder gets a state file of its own in a different
  // subfolder, which is found by its path differing from stateFile.
  buildAll(input(), other, options());
  fs::path otherState;
  for (const auto& entry : fs::recursive_directory_iterator(tree_ / "state")) {
    if (entry.path().filename() == "state" && entry.path() != stateFile) otherState = entry.path();
  }
  ASSERT_FALSE(otherState.empty());
  fs::copy_file(otherState, stateFile, fs::copy_options::overwrite_existing);
  notices_.clear();
  const BuildReport report = buildAndCompare("foreign");
  EXPECT_FALSE(report.usedState);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("another folder"), std::string::npos) << notices_[0];
}

TEST_F(IncrementalBuild, AFreshBuildIgnoresTheStateAndRemembersAnew) {
  buildAndCompare("first build");
  const fs::path package = target() / "alpha/resources/spell_fire.kel";
  // The package's identity before the fresh build, compared afterwards to show that unchanged
  // content is not rewritten.
  const std::optional<FileIdentity> before = regularFileIdentityOf(package);
  BuildReport report = buildAll(input(), target(), options(BuildStateUse::fresh));
  EXPECT_FALSE(report.usedState);
  EXPECT_EQ(report.resourcesPackaged, 5u);
  EXPECT_EQ(regularFileIdentityOf(package), before);  // the same content is already there
  // The fresh build stored a new state, so this build uses it and packages nothing.
  report = buildAndCompare("after the fresh build");
  EXPECT_TRUE(report.usedState);
  EXPECT_EQ(report.resourcesPackaged, 0u);
}

TEST_F(IncrementalBuild, ASecondBuildIntoTheSameTargetWaitsForTheFirst) {
  buildAndCompare("first build");
  // Another build holds the lock: the target folder's own, whatever path
  // names it.
  fs::create_directory_symlink(target(), tree_ / "T-link");
  // The lock is taken on the directory through the link, so the build must lock the folder itself
  // and not its path.
  const int held = ::open((tree_ / "T-link").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  std::promise<void> noticed;
  BuildOptions waiting = options();
  // The first notice signals that the build is waiting; a second notice would make set_value
  // throw.
  waiting.onNotice = [&](const std::string& line) {
    notices_.push_back(line);
    noticed.set_value();
  };
  tree_.write("in/alpha/resource_instances/fire.json", resource("Fire", "5"));
  std::future<BuildReport> second = std::async(std::launch::async, [&] {
    ConsoleCapture quiet;
    return buildAll(input(), target(), waiting);
  });
  // Waits up to 30 seconds for the waiting notice, then checks that the build is still blocked 100
  // ms later.
  ASSERT_EQ(noticed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(second.wait_for(std::chrono::milliseconds(100)), std::future_status::ready);
  ::flock(held, LOCK_UN);
  ::close(held);
  // Once the lock is released the waiting build finishes and picks up fire's edit.
  EXPECT_EQ(second.get().resourcesChanged, 1u);
  EXPECT_NE(notices_.at(0).find("another build"), std::string::npos) << notices_[0];
}

TEST_F(IncrementalBuild, AFailedBuildKeepsWhatItLearnedAndTheNextOneFinishes) {
  buildAndCompare("first build");
  tree_.write("in/alpha/resource_instances/fire.json", resource("Fire", "7"));
  tree_.write("in/alpha/resource_instances/broken.json", "{\"name\": ");
  {
    ConsoleCapture quiet;
    // The broken JSON makes the build throw after fire's edit was already present in the input.
    EXPECT_THROW(buildAll(input(), target(), options()), JsonDecodeError);
  }
  fs::remove(tree_ / "in/alpha/resource_instances/broken.json");
  // With the broken file gone, the next build must match a full build despite whatever the failed
  // build left behind.
  buildAndCompare("fixed");
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

TEST_F(IncrementalBuild, OnlyAFirstBuildIsSilentAboutAMissingState) {
  buildAndCompare("first build");
  EXPECT_TRUE(notices_.empty()) << notices_.front();
  // Removing the whole state folder after a first build counts as lost state, which costs one
  // notice.
  fs::remove_all(tree_ / "state");
  const BuildReport report = buildAndCompare("state gone");
  EXPECT_FALSE(report.usedState);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("building everything"), std::string::npos) << notices_[0];
}

TEST_F(IncrementalBuild, ACacheThatCannotBeUsedCostsOneLineAndNothingElse) {
  buildAndCompare("first build");
  fs::path stateFolder;
  // The target's own state subfolder inside the state folder, recorded before the spoils replace
  // it.
  for (const auto& entry : fs::directory_iterator(tree_ / "state")) {
    if (entry.is_directory()) stateFolder = entry.path();
  }
  struct Cache {
    const char* label;
    std::function<void()> spoil;
  };
  const Cache caches[] = {
      {"the cache is a file",
       [&] {
         fs::remove_all(tree_ / "state");
         tree_.write("state", "not a folder");
       }},
      {"the target's state folder is a file",
       [&] {
         fs::remove_all(tree_ / "state");
         // A plain file placed exactly where the target's state subfolder was.
         tree_.write(fs::relative(stateFolder, tree_.root()).string(), "not a folder");
       }},
  };
  int round = 0;
  for (const Cache& cache : caches) {
    cache.spoil();
    // ++round changes fire's value each round, so the build has real work while no state can be
    // kept.
    tree_.write("in/alpha/resource_instances/fire.json", resource("Fire", std::to_string(++round)));
    notices_.clear();
    buildAndCompare(cache.label);
    ASSERT_EQ(notices_.size(), 1u) << cache.label;
    EXPECT_NE(notices_[0].find("no build state can be kept"), std::string::npos) << notices_[0];
  }
}

TEST_F(IncrementalBuild, ADamagedPieceIsMadeAgainNeverJoined) {
  buildAndCompare("first build");
  fs::path pack;
  for (const auto& entry : fs::recursive_directory_iterator(tree_ / "state")) {
    if (entry.path().filename().string().starts_with("pack-")) pack = entry.path();
  }
  ASSERT_FALSE(pack.empty());
  std::string bytes = TempTree::read(pack);
  ASSERT_GT(bytes.size(), 10u);
  // Flips the low bit of every seventh byte starting at 0, spreading damage across the whole pack.
  for (std::size_t at = 0; at < bytes.size(); at += 7) bytes[at] = static_cast<char>(bytes[at] ^ 1);
  test::writeFile(pack, bytes);
  // The archive is joined again; every stored piece fails its check.
  tree_.write("in/alpha/resource_instances/fire.json", resource("Fire", "8"));
  buildAndCompare("pack damaged");
  // A second build after the damaged one must also match, so nothing damaged was kept for later
  // builds.
  buildAndCompare("after the damage");
}

TEST_F(IncrementalBuild, APackCutShortWhileTheBuildReadsItCostsOneLine) {
  buildAndCompare("first build");
  // Another program cuts the pack short once the build has opened it and
  // checked its length, just as the build reads pieces from it to join an
  // archive.
  class CuttingFileSystem : public FileSystem {
   public:
    int cuts = 0;
    // Empties the pack through its own descriptor on the first read only; later reads see a
    // zero-length file.
    ssize_t read(int fd, void* into, std::size_t size, off_t at) override {
      std::string name;
      if (cuts == 0 && FileSystem::pathOf(fd, name) == 0 &&
          fs::path(name).filename().string().starts_with("pack-")) {
        ++cuts;
        EXPECT_EQ(::ftruncate(fd, 0), 0);
      }
      return FileSystem::read(fd, into, size, at);
    }
  } cutting;
  tree_.write("in/alpha/resource_instances/fire.json", resource("Fire", "13"));
  {
    // The cutting file system stands in only inside this block, so the build after it reads
    // normally.
    UsingFileSystem scoped(cutting);
    buildAndCompare("the pack cut short");
  }
  EXPECT_EQ(cutting.cuts, 1);
  // Exactly one notice for the cut, and neither build after it prints another.
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("cannot read the piece pack"), std::string::npos) << notices_[0];
  notices_.clear();
  buildAndCompare("the next build");
  buildAndCompare("and the one after it");
}

// A package name of 251 bytes makes a file name of 255, NAME_MAX: written
// whole, and replaced whole when its content changes.
TEST_F(IncrementalBuild, TheLongestPackageNameIsWrittenWholeAndReplaced) {
  // 251 − 6 = 245 x's, so "spell_" plus the name is 251 bytes and adding ".kel" makes 255.
  const std::string name(251 - std::string("spell_").size(), 'x');
  const fs::path package = target() / "alpha/resources" / ("spell_" + name + ".kel");
  tree_.write("in/alpha/resource_instances/long.json", resource(name, "1"));
  buildAndCompare("first build");
  ASSERT_TRUE(fs::exists(package));
  EXPECT_EQ(package.filename().string().size(), 255u);
  const std::optional<FileIdentity> before = regularFileIdentityOf(package);
  tree_.write("in/alpha/resource_instances/long.json", resource(name, "2"));
  buildAndCompare("changed");
  // A different identity shows the package was replaced as a new file, not rewritten in place.
  EXPECT_NE(regularFileIdentityOf(package), before);
  EXPECT_TRUE(notices_.empty()) << notices_.front();
}

TEST_F(IncrementalBuild, ABackslashInAPackageNameIsAFolderInTheArchive) {
  tree_.write("in/alpha/resource_instances/slash.json",
              R"({"resource_id": "a\\b", "name": "c\\d", "updated_at": "2026-01-01"})");
  buildAndCompare("first build");
  std::vector<std::string> names;
  for (const test::TarEntry& entry :
       test::readTar(test::gunzip(TempTree::read(target() / "alpha/resources.kel.gzip")))) {
    names.push_back(entry.name);
  }
  std::vector<std::string> withBackslash;
  for (const auto& entry : fs::directory_iterator(target() / "alpha/resources")) {
    const std::string name = entry.path().filename().string();
    if (name.find('\\') != std::string::npos) withBackslash.push_back(name);
  }
  ASSERT_EQ(withBackslash.size(), 1u);
  std::string expected = "resources/" + withBackslash[0];
  // The archive names are expected to use / where the file name on disk has \.
  std::replace(expected.begin(), expected.end(), '\\', '/');
  EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  // No archive entry keeps a backslash anywhere in its name.
  for (const std::string& name : names) EXPECT_EQ(name.find('\\'), std::string::npos) << name;
}

}  // namespace
}  // namespace kel
