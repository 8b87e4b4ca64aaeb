// A build on 1, 2 or 8 threads: the same outputs and the same console lines,
// exactly N-1 threads started however much of its work nests, and a thread
// that cannot start fails the build cleanly. Two builds side by side on one
// pool keep their console lines apart.
#include "system_builder/engine/build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/file_system.h"
#include "base/work_pool.h"
#include "base/work_pool_internal.h"
#include "support/console_capture.h"
#include "support/counting_thread_starter.h"
#include "support/target_comparison.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::TempTree;

std::string resource(const std::string& name, const std::string& extra = "") {
  return R"({"resource_id": "spell", "name": ")" + name + R"(", "updated_at": "2026-01-01", )" +
         R"("stats": [{"id": "level", "value": 3}])" + extra + "}";
}

// Three systems with work of every kind: parts to compose, many resources,
// one whose package is large enough to be compressed in blocks, a legacy
// resources folder, a looping link and a folder with no system data. With
// `largeFolder`, one instances folder is large enough to be looked at in
// shares.
void writeInput(const TempTree& tree, bool largeFolder) {
  tree.write("in/alpha/system/system.kel.json", R"({"id": "alpha", "name": "Alpha"})");
  tree.write("in/alpha/system/rules/combat.json", R"({"round": 6, "dice": ["d6", "d8"]})");
  for (int i = 0; i < 40; ++i) {
    tree.write("in/alpha/resource_instances/r" + std::to_string(i) + ".json",
               resource("R" + std::to_string(i)));
  }
  std::string lore;
  for (int i = 0; i < 30000; ++i) lore += "\"line " + std::to_string(i * 7919 % 100003) + "\", ";
  tree.write("in/alpha/resource_instances/tome.json",
             resource("Tome", R"(, "lore": [)" + lore + "\"end\"]"));
  tree.write("in/alpha/resource_instances/notes.txt", "not a resource");
  fs::create_symlink("loop", tree / "in/alpha/resource_instances/loop");
  tree.write("in/beta/system.kel.json", R"({"id": "beta", "name": "Beta"})");
  for (int i = 0; i < 5; ++i) {
    tree.write("in/beta/resources/b" + std::to_string(i) + ".json",
               resource("B" + std::to_string(i)));
  }
  tree.write("in/gamma/readme.txt", "no system here");
  if (largeFolder) {
    for (int i = 0; i < 2100; ++i)
      tree.write("in/beta/resources/x" + std::to_string(i) + ".md", "");
  }
}

BuildOptions optionsFor(const TempTree& tree, unsigned threads = 0) {
  BuildOptions options;
  options.threadCount = threads;
  options.stateFolder = tree / "cache";
  options.timestampGranularity = std::chrono::nanoseconds(0);
  options.onNotice = [](const std::string&) {};
  return options;
}

// `lines` with the tree's own path left out.
std::vector<std::string> withoutRoot(const TempTree& tree, const std::vector<std::string>& lines) {
  std::vector<std::string> shown;
  const std::string root = tree.root().string();
  for (std::string line : lines) {
    for (std::size_t at; (at = line.find(root)) != std::string::npos;)
      line.replace(at, root.size(), "<root>");
    shown.push_back(std::move(line));
  }
  return shown;
}

// The console lines of a build, with the tree's own path left out.
std::vector<std::string> buildLines(const TempTree& tree, const BuildOptions& options) {
  ConsoleCapture console;
  buildAll(tree / "in", tree / "T", options);
  return withoutRoot(tree, console.lines());
}

using test::CountingStarter;

class BuildThreads : public ::testing::Test {};

TEST_F(BuildThreads, EveryThreadCountGivesTheSameOutputsAndLines) {
  struct Run {
    std::vector<std::string> cold;
    std::vector<std::string> warm;
  };
  const auto run = [](unsigned threads, TempTree& tree) {
    writeInput(tree, false);
    Run lines;
    lines.cold = buildLines(tree, optionsFor(tree, threads));
    // An edit, an addition and a removal, then a build that reuses the rest.
    tree.write("in/alpha/resource_instances/r3.json", resource("R3 again"));
    tree.write("in/alpha/resource_instances/new.json", resource("New"));
    fs::remove(tree / "in/beta/resources/b1.json");
    tree.write("in/alpha/system/rules/combat.json", R"({"round": 7})");
    lines.warm = buildLines(tree, optionsFor(tree, threads));
    return lines;
  };
  TempTree one;
  const Run alone = run(1, one);
  ASSERT_FALSE(alone.cold.empty());
  for (unsigned threads : {2u, 8u}) {
    SCOPED_TRACE(threads);
    TempTree tree;
    const Run shared = run(threads, tree);
    EXPECT_EQ(shared.cold, alone.cold);
    EXPECT_EQ(shared.warm, alone.warm);
    test::expectSameTargets(one / "T", tree / "T");
  }
}

TEST_F(BuildThreads, ABuildStartsOneThreadFewerThanItsCountHoweverItsWorkNests) {
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    TempTree tree;
    writeInput(tree, true);
    const CountingStarter starter;
    buildLines(tree, optionsFor(tree, threads));
    EXPECT_EQ(starter.started(), threads - 1);
    EXPECT_EQ(starter.running(), 0u);
    EXPECT_TRUE(fs::exists(tree / "T/alpha/resources.kel.gzip"));
  }
}

TEST_F(BuildThreads, AThreadThatCannotStartFailsTheBuildCleanly) {
  constexpr unsigned kThreads = 4;
  TempTree reference;
  writeInput(reference, false);
  buildLines(reference, optionsFor(reference));
  for (unsigned failing = 0; failing + 1 < kThreads; ++failing) {
    SCOPED_TRACE(failing);
    TempTree tree;
    writeInput(tree, false);
    {
      const CountingStarter starter(failing);
      try {
        buildLines(tree, optionsFor(tree, kThreads));
        ADD_FAILURE() << "the build did not fail";
      } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot start a work thread"), std::string::npos)
            << error.what();
      }
      EXPECT_EQ(starter.running(), 0u);
    }
    EXPECT_FALSE(fs::exists(tree / "T/systems.json"));
    // The next build works, and gives what a build that never failed gives.
    buildLines(tree, optionsFor(tree));
    test::expectSameTargets(reference / "T", tree / "T");
  }
}

// Notes every absolute path opened through it.
class OpenedPaths : public FileSystem {
 public:
  int open(int folder, const char* path, int flags, mode_t mode) override {
    if (path[0] == '/') {
      std::lock_guard lock(mutex_);
      paths_.emplace_back(path);
    }
    return FileSystem::open(folder, path, flags, mode);
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> paths_;
};

// Each build's lines go to its own console and its operations through its
// own file system, from whichever thread of the shared pool they come, and
// none to those of the thread that runs it.
TEST_F(BuildThreads, TwoBuildsSideBySideOnOnePoolKeepTheirConsolesAndFileSystemsApart) {
  TempTree alone;
  writeInput(alone, false);
  OpenedPaths aloneFiles;
  BuildOptions aloneOptions = optionsFor(alone, 1);
  aloneOptions.fileSystem = &aloneFiles;
  const std::vector<std::string> expected = buildLines(alone, aloneOptions);
  ASSERT_FALSE(expected.empty());
  // What a build opens, wherever its tree is (the cache names its target's
  // folder after the target's path), in whichever order and however often (a
  // build on several threads lists large folders in shares).
  const auto openedIn = [](const TempTree& tree, OpenedPaths& files) {
    std::vector<std::string> opened;
    for (const std::string& path : withoutRoot(tree, files.paths())) {
      opened.push_back(
          std::regex_replace(path, std::regex("^<root>/cache/[0-9a-f]+"), "<root>/cache/<target>"));
    }
    std::sort(opened.begin(), opened.end());
    opened.erase(std::unique(opened.begin(), opened.end()), opened.end());
    return opened;
  };
  const std::vector<std::string> expectedOpened = openedIn(alone, aloneFiles);
  ASSERT_FALSE(expectedOpened.empty());

  WorkPool pool(4);
  TempTree first, second;
  std::vector<std::string> firstLines, secondLines;  // each written by one build only
  OpenedPaths firstFiles, secondFiles;
  const auto side = [&pool](TempTree& tree, std::vector<std::string>& lines, FileSystem& files) {
    writeInput(tree, false);
    BuildOptions options = optionsFor(tree);
    options.workPool = &pool;
    options.console = [&lines](std::string_view line) { lines.emplace_back(line); };
    options.fileSystem = &files;
    return std::thread([&tree, options] { buildAll(tree / "in", tree / "T", options); });
  };
  const ConsoleCapture elsewhere;
  OpenedPaths elsewhereFiles;
  const UsingFileSystem usingElsewhere(elsewhereFiles);
  std::thread one = side(first, firstLines, firstFiles);
  std::thread two = side(second, secondLines, secondFiles);
  one.join();
  two.join();
  EXPECT_EQ(withoutRoot(first, firstLines), expected);
  EXPECT_EQ(withoutRoot(second, secondLines), expected);
  EXPECT_EQ(elsewhere.lines(), std::vector<std::string>{});
  EXPECT_EQ(openedIn(first, firstFiles), expectedOpened);
  EXPECT_EQ(openedIn(second, secondFiles), expectedOpened);
  EXPECT_EQ(elsewhereFiles.paths(), std::vector<std::string>{});
}

}  // namespace
}  // namespace kel
