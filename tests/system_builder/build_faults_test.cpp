// Faults at every step of a build: the N-th file operation fails (EIO, or
// ENOSPC for writes) or ends the process, for every N from 1 to the number of
// operations of the same build without faults. After each, a fault in the
// target or the input has failed the build, a fault in the cache has only
// cost one notice, no output is torn, and the next build gives what a full
// build gives.
#include "system_builder/engine/build.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "base/json.h"
#include "support/console_capture.h"
#include "support/gunzip.h"
#include "support/target_comparison.h"
#include "support/temp_tree.h"
#include "system_builder/archive_test_support.h"
#include "system_builder/engine/build_state_store.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::TempTree;

enum class Fault { none, error, crash };

// The real calls, with the N-th operation made to fail or to end the process.
// Remembers what each descriptor names, to tell where the fault struck.
class FaultyFileSystem : public FileSystem {
 public:
  Fault fault = Fault::none;
  long failAt = 0;          // 1-based; 0: never
  int error = EIO;          // for Fault::error
  bool writesOnly = false;  // count only writes (for ENOSPC)
  long count = 0;
  std::string struck;                // the path of the operation that failed
  std::string struckOperation;       // and its name
  std::set<std::string> flushed;     // paths of what was flushed
  std::set<std::string> flushedAll;  // paths whose whole file system was

  int open(int folder, const char* path, int flags, mode_t mode) override {
    if (hit(join(folder, path), false, "open")) return -1;
    const int fd = FileSystem::open(folder, path, flags, mode);
    if (fd >= 0) {
      std::string named = join(folder, path);
      std::lock_guard lock(mutex_);
      paths_[fd] = std::move(named);
    }
    return fd;
  }
  int stat(int folder, const char* path, struct ::stat& info, int flags) override {
    if (hit(join(folder, path), false, "stat")) return -1;
    return FileSystem::stat(folder, path, info, flags);
  }
  ssize_t read(int fd, void* into, std::size_t size, off_t at) override {
    if (hit(pathOfFd(fd), false, "read")) return -1;
    return FileSystem::read(fd, into, size, at);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size, off_t at) override {
    if (hit(pathOfFd(fd), true, "write")) return -1;
    return FileSystem::write(fd, bytes, size, at);
  }
  int names(int folder, std::vector<std::string>& into) override {
    if (hit(pathOfFd(folder), false, "names")) return -1;
    return FileSystem::names(folder, into);
  }
  int makeFolder(int folder, const char* path, mode_t mode) override {
    if (hit(join(folder, path), true, "makeFolder")) return -1;
    return FileSystem::makeFolder(folder, path, mode);
  }
  int link(int fromFolder, const char* from, int toFolder, const char* to, int flags) override {
    if (hit(join(toFolder, to), true, "link")) return -1;
    return FileSystem::link(fromFolder, from, toFolder, to, flags);
  }
  int rename(int fromFolder, const char* from, int toFolder, const char* to) override {
    if (hit(join(toFolder, to), true, "rename")) return -1;
    return FileSystem::rename(fromFolder, from, toFolder, to);
  }
  int remove(int folder, const char* path, int flags) override {
    if (hit(join(folder, path), false, "remove")) return -1;
    return FileSystem::remove(folder, path, flags);
  }
  int truncate(int fd, off_t size) override {
    if (hit(pathOfFd(fd), true, "truncate")) return -1;
    return FileSystem::truncate(fd, size);
  }
  int flushAll(int fd) override {
    if (hit(pathOfFd(fd), true, "flushAll")) return -1;
    {
      std::lock_guard lock(mutex_);
      flushedAll.insert(pathOfFdLocked(fd));
    }
    return FileSystem::flushAll(fd);
  }
  int flush(int fd) override {
    if (hit(pathOfFd(fd), true, "flush")) return -1;
    {
      std::lock_guard lock(mutex_);
      flushed.insert(pathOfFdLocked(fd));
    }
    return FileSystem::flush(fd);
  }
  int lock(int fd, int operation) override {
    if (hit(pathOfFd(fd), false, "lock")) return -1;
    return FileSystem::lock(fd, operation);
  }
  int pathOf(int fd, std::string& into) override {
    if (hit(pathOfFd(fd), false, "pathOf")) return -1;
    return FileSystem::pathOf(fd, into);
  }

 private:
  bool hit(const std::string& path, bool isWrite, const char* operation) {
    std::lock_guard lock(mutex_);
    if (writesOnly && !isWrite) return false;
    if (++count != failAt || fault == Fault::none) return false;
    if (fault == Fault::crash) ::_exit(77);
    struck = path;
    struckOperation = operation;
    errno = error;
    return true;
  }
  std::string pathOfFd(int fd) {
    std::lock_guard lock(mutex_);
    return pathOfFdLocked(fd);
  }
  std::string pathOfFdLocked(int fd) {
    const auto it = paths_.find(fd);
    return it != paths_.end() ? it->second : std::string();
  }
  std::string join(int folder, const char* path) {
    std::string base;
    if (folder != AT_FDCWD) base = pathOfFd(folder);
    if (path == nullptr || path[0] == '\0') return base;
    if (path[0] == '/' || base.empty()) return path;
    return base + "/" + path;
  }

  std::mutex mutex_;
  std::map<int, std::string> paths_;
};

// Every read and write is interrupted first, then moves at most half of what
// it was asked for (at least one byte): what a signal, a pipe or a network
// file system may do to any call.
class InterruptingFileSystem : public FileSystem {
 public:
  ssize_t read(int fd, void* into, std::size_t size, off_t at) override {
    if (interrupted()) return -1;
    return FileSystem::read(fd, into, shorter(size), at);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size, off_t at) override {
    if (interrupted()) return -1;
    return FileSystem::write(fd, bytes, shorter(size), at);
  }

 private:
  bool interrupted() {
    std::lock_guard lock(mutex_);
    interrupt_ = !interrupt_;
    if (interrupt_) errno = EINTR;
    return interrupt_;
  }
  static std::size_t shorter(std::size_t size) { return size > 1 ? size / 2 : size; }

  std::mutex mutex_;
  bool interrupt_ = false;
};

std::string resource(const std::string& name, const std::string& value) {
  return R"({"resource_id": "spell", "name": ")" + name + R"(", "updated_at": "2026-01-01", )" +
         R"("stats": [{"id": "level", "value": )" + value + "}]}";
}

// Every output of `target` reads whole: JSON decodes, packages and archives
// inflate with a true CRC, archives hold whole tar entries.
void expectNothingTorn(const fs::path& target) {
  for (const auto& entry : fs::recursive_directory_iterator(target)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".kel-tmp.")) continue;  // never a name a client asks for
    const std::string bytes = TempTree::read(entry.path());
    try {
      if (name.ends_with(".json")) {
        decodeJson(bytes);
      } else if (name.ends_with(".kel")) {
        decodeJson(test::gunzip(bytes));
      } else if (name.ends_with(".gzip")) {
        test::readTar(test::gunzip(bytes));
      }
    } catch (const std::exception& error) {
      ADD_FAILURE() << entry.path() << " is torn: " << error.what();
    }
  }
}

// What happens to the input and the target before the build that is
// faulted, and how that build is run.
struct Scenario {
  const char* name;
  std::function<void(TempTree&)> beforeFault;
  BuildStateUse use;
  bool release = false;  // every build of the scenario a release, flushed at its end
};

// A resource changed, one added, one removed and a part file changed.
void editSome(TempTree& tree) {
  tree.write("in/alpha/resource_instances/fire.json", resource("Fire", "9"));
  tree.write("in/alpha/resource_instances/earth.json", resource("Earth", "6"));
  fs::remove(tree / "in/alpha/resource_instances/ice.json");
  tree.write("in/alpha/system/rules/combat.json", R"({"round": 7})");
}

class BuildFaults : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { BuildStateStore::setCompactionSlack(0); }
  void TearDown() override { BuildStateStore::setCompactionSlack(4 << 20); }

  BuildOptions options(TempTree& tree, BuildStateUse use, std::vector<std::string>* notices) {
    BuildOptions options;
    // One thread: the N-th operation is the same one in every run.
    options.threadCount = 1;
    options.state = use;
    options.isDev = !GetParam().release;
    options.stateFolder = tree / "cache";
    options.timestampGranularity = std::chrono::nanoseconds(0);
    options.onNotice = [notices](const std::string& line) {
      if (notices != nullptr) notices->push_back(line);
    };
    return options;
  }

  // A fresh input, its first build, and the scenario's steps before the fault.
  void prepare(TempTree& tree) {
    tree.write("in/alpha/system/system.kel.json", R"({"id": "alpha", "name": "Alpha"})");
    tree.write("in/alpha/system/rules/combat.json", R"({"round": 6})");
    tree.write("in/alpha/resource_instances/fire.json", resource("Fire", "1"));
    tree.write("in/alpha/resource_instances/ice.json", resource("Ice", "2"));
    tree.write("in/alpha/resource_instances/wind.json", resource("Wind", "3"));
    tree.write("in/alpha/resource_instances/a\\b.json", resource("Back\\\\slash", "4"));
    tree.write("in/beta/system.kel.json", R"({"id": "beta", "name": "Beta"})");
    tree.write("in/beta/resources/stone.json", resource("Stone", "5"));
    ConsoleCapture quiet;
    buildAll(tree / "in", tree / "T", options(tree, BuildStateUse::reuse, nullptr));
    GetParam().beforeFault(tree);
  }

  // The faulted build; whether it failed. In crash mode, in a child process.
  bool faultedBuild(TempTree& tree, FaultyFileSystem& files, std::vector<std::string>& notices,
                    std::vector<std::string>* lines = nullptr) {
    BuildOptions opts = options(tree, GetParam().use, &notices);
    opts.fileSystem = &files;
    if (files.fault == Fault::crash) {
      const pid_t child = ::fork();
      if (child == 0) {
        ConsoleCapture quiet;
        try {
          buildAll(tree / "in", tree / "T", opts);
        } catch (...) {
          ::_exit(1);
        }
        ::_exit(0);
      }
      int status = 0;
      ::waitpid(child, &status, 0);
      return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    ConsoleCapture console;
    const struct Keep {
      ConsoleCapture& console;
      std::vector<std::string>* lines;
      ~Keep() {
        if (lines != nullptr) *lines = console.lines();
      }
    } keep{console, lines};
    try {
      buildAll(tree / "in", tree / "T", opts);
    } catch (const BuildCancelled&) {
      ADD_FAILURE() << "a fault is not a cancel";
    } catch (const std::exception&) {
      return true;
    }
    return false;
  }

  // The build after the fault gives what a full build into a copy of the
  // target gives, lines included.
  void expectNextBuildIsWhole(TempTree& tree) {
    fs::remove_all(tree / "full");
    fs::copy(tree / "T", tree / "full", fs::copy_options::recursive);
    // What the faulted build left half written is the next build's to
    // remove, and no output of the copy.
    for (const auto& entry : fs::recursive_directory_iterator(tree / "full")) {
      if (entry.path().filename().string().starts_with(".kel-tmp.")) fs::remove(entry.path());
    }
    std::vector<std::string> fullLines;
    {
      ConsoleCapture console;
      generateAllFiles(tree / "in", tree / "full", !GetParam().release);
      fullLines = console.lines();
    }
    {
      ConsoleCapture console;
      buildAll(tree / "in", tree / "T", options(tree, BuildStateUse::reuse, nullptr));
      EXPECT_EQ(console.lines(), fullLines);
    }
    test::expectSameTargets(tree / "full", tree / "T", test::ResourceTimes::ignored);
  }

  long operationsOfACleanBuild(bool writesOnly) {
    TempTree tree;
    prepare(tree);
    FaultyFileSystem counting;
    counting.writesOnly = writesOnly;
    std::vector<std::string> notices;
    EXPECT_FALSE(faultedBuild(tree, counting, notices));
    EXPECT_TRUE(notices.empty()) << notices.front();
    return counting.count;
  }

  void runLoop(Fault fault, int error, bool writesOnly) {
    const long operations = operationsOfACleanBuild(writesOnly);
    ASSERT_GT(operations, 0);
    for (long n = 1; n <= operations; ++n) {
      SCOPED_TRACE("fault at operation " + std::to_string(n));
      TempTree tree;
      prepare(tree);
      FaultyFileSystem files;
      files.fault = fault;
      files.failAt = n;
      files.error = error;
      files.writesOnly = writesOnly;
      std::vector<std::string> notices;
      std::vector<std::string> lines;
      const bool failed = faultedBuild(tree, files, notices, &lines);
      // Whether an input is read again depends on how its time stands to the
      // previous build's (a racily clean file is read, one clearly older is
      // not), so a run may need fewer operations than the counted one; then
      // no fault struck and the build must simply succeed.
      const bool struck = !files.struckOperation.empty();
      if (fault == Fault::error && !struck) {
        EXPECT_FALSE(failed) << "a build with no fault failed";
      } else if (fault == Fault::error) {
        const bool inCache = files.struck.starts_with((tree / "cache").string());
        // A base or legacy system file that cannot be read is reported and
        // skipped, as one that cannot be decoded is.
        const bool skippedSystemFile =
            std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
              return line.starts_with("[builder][ERROR] Failed to parse " + files.struck + ":");
            });
        if (inCache) {
          EXPECT_FALSE(failed) << "a cache fault failed the build: " << files.struck;
          EXPECT_EQ(notices.size(), 1u) << files.struck;
        } else {
          EXPECT_TRUE(failed || skippedSystemFile)
              << "a fault went unreported: " << files.struckOperation << " " << files.struck;
        }
      }
      expectNothingTorn(tree / "T");
      expectNextBuildIsWhole(tree);
      if (::testing::Test::HasFailure()) break;  // one broken step tells enough
    }
  }
};

TEST_P(BuildFaults, EveryOperationFailingWithAnIoError) {
  runLoop(Fault::error, EIO, false);
}

TEST_P(BuildFaults, EveryWriteFindingTheDiskFull) {
  runLoop(Fault::error, ENOSPC, true);
}

TEST_P(BuildFaults, TheProcessEndingAtEveryOperation) {
  runLoop(Fault::crash, 0, false);
}

TEST_P(BuildFaults, InterruptedAndShortTransfersAreCarriedThrough) {
  TempTree tree;
  prepare(tree);
  InterruptingFileSystem files;
  std::vector<std::string> notices;
  {
    UsingFileSystem scoped(files);
    ConsoleCapture quiet;
    EXPECT_NO_THROW(buildAll(tree / "in", tree / "T", options(tree, GetParam().use, &notices)));
  }
  EXPECT_TRUE(notices.empty()) << notices.front();
  expectNothingTorn(tree / "T");
  expectNextBuildIsWhole(tree);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, BuildFaults,
    ::testing::Values(Scenario{"edits", editSome, BuildStateUse::reuse},
                      Scenario{"release", editSome, BuildStateUse::reuse, true},
                      Scenario{"full",
                               [](TempTree& tree) {
                                 tree.write("in/beta/resources/stone.json", resource("Stone", "8"));
                               },
                               BuildStateUse::fresh},
                      // Most pieces in the pack are no longer needed: the save compacts it.
                      Scenario{"compaction",
                               [](TempTree& tree) {
                                 const auto editAll = [&](const std::string& value) {
                                   for (const char* name : {"fire", "ice", "wind"})
                                     tree.write(std::string("in/alpha/resource_instances/") + name +
                                                    ".json",
                                                resource(name, value));
                                   tree.write("in/beta/resources/stone.json",
                                              resource("Stone", value));
                                 };
                                 editAll("11");
                                 ConsoleCapture quiet;
                                 BuildOptions options;
                                 options.stateFolder = tree / "cache";
                                 options.timestampGranularity = std::chrono::nanoseconds(0);
                                 buildAll(tree / "in", tree / "T", options);
                                 editAll("12");
                               },
                               BuildStateUse::reuse}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// A release is on the disk before the build reports it: the file system of
// its target flushed (every file below it, kept ones too, and every folder),
// and the folder that names the target. A development build flushes nothing.
TEST(DurableRelease, AReleaseIsFlushedAndADevBuildIsNot) {
  TempTree tree;
  tree.write("in/alpha/system.kel.json", R"({"id": "alpha", "name": "Alpha"})");
  tree.write("in/alpha/resources/fire.json", resource("Fire", "1"));
  tree.write("out/kept-from-before.txt", "an earlier file");
  for (const bool isDev : {true, false}) {
    SCOPED_TRACE(isDev ? "dev" : "release");
    FaultyFileSystem files;
    BuildOptions options;
    options.isDev = isDev;
    options.stateFolder = tree / "cache";
    {
      UsingFileSystem scoped(files);
      ConsoleCapture quiet;
      buildAll(tree / "in", tree / "out", options);
    }
    const auto inTarget = [&](const std::set<std::string>& paths) {
      std::set<std::string> kept;
      for (const std::string& path : paths) {
        if (!path.starts_with((tree / "cache").string())) kept.insert(path);
      }
      return kept;
    };
    if (isDev) {
      EXPECT_TRUE(inTarget(files.flushedAll).empty());
      EXPECT_TRUE(inTarget(files.flushed).empty());
    } else {
      ASSERT_EQ(inTarget(files.flushedAll).size(), 1u);  // one file system
      EXPECT_TRUE(inTarget(files.flushedAll).begin()->starts_with((tree / "out").string()));
      EXPECT_EQ(inTarget(files.flushed), std::set<std::string>{tree.root().string()});
    }
  }
}

}  // namespace
}  // namespace kel
