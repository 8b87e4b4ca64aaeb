// Cache data made to hurt a build: wrapped offsets, a header that claims a
// terabyte, files cut short while they are read, names that leave the cache
// folder, entries of the user's named like the builder's temporary files.
// Each build ends well, with the expected notice lines (one for a fault of
// the cache, none otherwise), gives what a full build gives, and so does
// the build after it, without a line.
#include "system_builder/engine/build.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/file_system.h"
#include "support/console_capture.h"
#include "support/target_comparison.h"
#include "support/temp_tree.h"
#include "system_builder/engine/build_state.h"
#include "system_builder/engine/target_note.h"
#include "system_builder/formats/package.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::TempTree;

// The tag of a build that was killed while it wrote into the target.
constexpr char kKilledTag[] = "00c0ffee00c0ffee";

std::string resource(const std::string& name, int value) {
  return R"({"resource_id": "spell", "name": ")" + name + R"(", "updated_at": "2026-01-01", )" +
         R"("stats": [{"id": "level", "value": )" + std::to_string(value) + "}]}";
}

void put64(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The path of the file an open descriptor names.
fs::path pathNamedBy(FileSystem& files, int fd) {
  std::string path;
  return files.FileSystem::pathOf(fd, path) == 0 ? fs::path(path) : fs::path();
}

// Another program cuts a file short while the build reads it: the first
// read of the state's records, or of the piece pack.
class CuttingFileSystem : public FileSystem {
 public:
  enum class Victim { state, pack } victim;
  explicit CuttingFileSystem(Victim victim) : victim(victim) {}
  bool cut = false;
  ssize_t read(int fd, void* into, std::size_t size, off_t at) override {
    const fs::path path = pathNamedBy(*this, fd);
    const std::string name = path.filename().string();
    const bool hit = victim == Victim::state ? name == "state" && size > kBuildStateHeaderSize
                                             : name.starts_with("pack-");
    if (hit && !cut) {
      cut = true;
      EXPECT_EQ(::truncate(path.c_str(), at + static_cast<off_t>(size) / 2), 0);
    }
    return FileSystem::read(fd, into, size, at);
  }
};

// The cases below take the fixture as an argument: its helpers are public.
class HostileCache : public ::testing::Test {
 public:
  void SetUp() override {
    tree.write("in/alpha/system/system.kel.json", R"({"id": "alpha", "name": "Alpha"})");
    tree.write("in/alpha/system/rules/combat.json", R"({"round": 6})");
    for (int i = 0; i < 6; ++i)
      tree.write("in/alpha/resource_instances/r" + std::to_string(i) + ".json",
                 resource("R" + std::to_string(i), i));
    tree.write("in/beta/system.kel.json", R"({"id": "beta", "name": "Beta"})");
    tree.write("in/beta/resources/stone.json", resource("Stone", 1));
    build(nullptr);
    notices.clear();
  }

  BuildOptions options() {
    BuildOptions options;
    options.stateFolder = tree / "cache";
    options.timestampGranularity = std::chrono::nanoseconds(0);
    options.onNotice = [this](const std::string& line) { notices.push_back(line); };
    return options;
  }

  // A build, with `files` in place of the file system when given; compared
  // with a full build into a copy of the target as it was, without what a
  // killed build left.
  void build(FileSystem* files) {
    fs::remove_all(tree / "full");
    if (fs::exists(tree / "T")) {
      fs::copy(tree / "T", tree / "full", fs::copy_options::recursive);
      std::vector<fs::path> leftovers;
      for (const auto& entry : fs::recursive_directory_iterator(tree / "full")) {
        if (entry.is_regular_file() &&
            entry.path().filename().string().find(kKilledTag) != std::string::npos)
          leftovers.push_back(entry.path());
      }
      for (const fs::path& file : leftovers) fs::remove(file);
    }
    std::vector<std::string> fullLines;
    {
      ConsoleCapture console;
      generateAllFiles(tree / "in", tree / "full", true);
      fullLines = console.lines();
    }
    ConsoleCapture console;
    {
      std::optional<UsingFileSystem> scoped;
      if (files != nullptr) scoped.emplace(*files);
      EXPECT_NO_THROW(buildAll(tree / "in", tree / "T", options()));
    }
    EXPECT_EQ(console.lines(), fullLines);
    test::expectSameTargets(tree / "full", tree / "T");
  }

  fs::path stateFolder() {
    for (const auto& entry : fs::directory_iterator(tree / "cache")) {
      if (entry.is_directory()) return entry.path();
    }
    ADD_FAILURE() << "no state folder";
    return {};
  }
  fs::path stateFile() { return stateFolder() / "state"; }

  // Changes a record of the state, its checksum made true again.
  void rewriteState(const std::function<void(BuildState&)>& change) {
    std::optional<BuildState> state = decodeBuildState(TempTree::read(stateFile()));
    ASSERT_TRUE(state);
    change(*state);
    writeFileAtomic(stateFile(), encodeBuildState(*state));
  }

  void touchAResource() {
    tree.write("in/alpha/resource_instances/r0.json", resource("R0", ++edits));
  }

  TempTree tree;
  std::vector<std::string> notices;
  int edits = 100;
};

TEST_F(HostileCache, EveryCaseEndsWellWithItsLinesAndTheNextBuildIsWhole) {
  struct Case {
    const char* what;
    std::function<void(HostileCache&)> spoil;
    std::optional<CuttingFileSystem::Victim> cut;  // a file cut short while the build reads it
    const char* notice;                            // in the one line expected; none: no line
    std::function<void(HostileCache&)> check = [](HostileCache&) {};
  };
  const Case cases[] = {
      {"a piece whose offset and length wrap around",
       [](HostileCache& t) {
         t.rewriteState([](BuildState& state) {
           PieceMemory& piece = state.pieces.begin()->second;
           piece.offset = 16;
           piece.length = std::numeric_limits<std::uint64_t>::max() - 8;
         });
       },
       std::nullopt, "cannot be used"},
      {"a sparse state of 1 TiB whose header claims it all",
       [](HostileCache& t) {
         std::string bytes = TempTree::read(t.stateFile());
         put64(bytes, 8 + 4, std::uint64_t{1} << 40);
         test::writeFile(t.stateFile(), bytes);
         ASSERT_EQ(::truncate(t.stateFile().c_str(), off_t{1} << 40), 0);
       },
       std::nullopt, "cannot be used"},
      {"the state cut short while it is read", [](HostileCache&) {},
       CuttingFileSystem::Victim::state, "cannot be used"},
      {"the pack cut short while pieces are read from it",
       [](HostileCache& t) { t.touchAResource(); }, CuttingFileSystem::Victim::pack,
       "cannot read the piece pack"},
      {"a pack name that leaves the cache folder",
       [](HostileCache& t) {
         t.tree.write("victim.txt", "precious");
         t.rewriteState([](BuildState& state) { state.pack = "../../victim.txt"; });
         t.touchAResource();
       },
       std::nullopt, "cannot be used",
       [](HostileCache& t) { EXPECT_EQ(TempTree::read(t.tree / "victim.txt"), "precious"); }},
      {"a package name that leaves the resources folder",
       [](HostileCache& t) {
         t.tree.write("T/alpha/victim.kel", kelPackageOf(JsonValue("precious")));
         t.rewriteState([](BuildState& state) {
           for (auto& [key, memory] : state.systems["alpha"].resources)
             memory.packageName = "../victim";
         });
       },
       std::nullopt, "cannot be used",
       [](HostileCache& t) {
         EXPECT_EQ(test::gunzip(TempTree::read(t.tree / "T/alpha/victim.kel")), "\"precious\"");
       }},
      {"the state is a link to a file elsewhere",
       [](HostileCache& t) {
         fs::rename(t.stateFile(), t.tree / "elsewhere");
         fs::create_symlink(t.tree / "elsewhere", t.stateFile());
       },
       std::nullopt, "not a file"},
      {"a note that is no note",
       [](HostileCache& t) {
         t.tree.write(fs::relative(t.stateFolder() / kTargetNoteName, t.tree.root()).string(),
                      std::string(100, '\0'));
       },
       std::nullopt, nullptr},
      {"entries of the user's named like temporary files",
       [](HostileCache& t) {
         t.tree.write("T/.kel-tmp.12345", "the user's");
         t.tree.mkdir("T/.kel-tmp.pack");
         t.tree.write("T/alpha/.kel-tmp.x", "the user's");
         t.tree.write("T/alpha/resources/.kel-tmp.0123456789abcdef.4", "never recorded");
         t.tree.write("T/alpha/resources/.kel-tmp.pack/inside", "the user's");
         t.touchAResource();
       },
       std::nullopt, nullptr,
       [](HostileCache& t) {
         for (const char* kept : {"T/.kel-tmp.12345", "T/.kel-tmp.pack", "T/alpha/.kel-tmp.x",
                                  "T/alpha/resources/.kel-tmp.0123456789abcdef.4",
                                  "T/alpha/resources/.kel-tmp.pack/inside"})
           EXPECT_TRUE(fs::exists(t.tree / kept)) << kept;
         // In the folder, so in its archive.
         const auto archived = test::archiveEntries(t.tree / "T/alpha/resources.kel.gzip");
         EXPECT_TRUE(archived.contains("resources/.kel-tmp.pack/inside"));
       }},
      {"what a killed build left, its tag recorded",
       [](HostileCache& t) {
         writeTargetNote(t.stateFolder(),
                         TargetNote{fs::canonical(t.tree / "T").string(), {kKilledTag}});
         const std::string left = std::string(".kel-tmp.") + kKilledTag + ".";
         t.tree.write("T/" + left + "1", "torn");
         t.tree.write("T/alpha/" + left + "2", "torn");
         t.tree.write("T/alpha/resources/" + left + "3", "torn");
         t.tree.mkdir("T/" + left + "4");  // a folder is never the builder's
         t.touchAResource();
       },
       std::nullopt, nullptr,
       [](HostileCache& t) {
         const std::string left = std::string(".kel-tmp.") + kKilledTag + ".";
         EXPECT_FALSE(fs::exists(t.tree / ("T/" + left + "1")));
         EXPECT_FALSE(fs::exists(t.tree / ("T/alpha/" + left + "2")));
         EXPECT_FALSE(fs::exists(t.tree / ("T/alpha/resources/" + left + "3")));
         EXPECT_TRUE(fs::is_directory(t.tree / ("T/" + left + "4")));
         EXPECT_EQ(readTargetNote(t.stateFolder())->temporaryTags, std::vector<std::string>{});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil(*this);
    notices.clear();
    std::optional<CuttingFileSystem> cutting;
    if (c.cut) cutting.emplace(*c.cut);
    build(cutting ? &*cutting : nullptr);
    if (cutting) {
      EXPECT_TRUE(cutting->cut);
    }
    if (c.notice == nullptr) {
      EXPECT_TRUE(notices.empty()) << notices.front();
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find(c.notice), std::string::npos) << notices[0];
    }
    c.check(*this);
    notices.clear();
    touchAResource();
    build(nullptr);
    EXPECT_TRUE(notices.empty()) << notices.front();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kel
