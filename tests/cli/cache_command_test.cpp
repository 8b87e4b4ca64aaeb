// `kel cache` on a cache that holds the state of a live target, of a gone
// target and of a target whose build is running (its state locked).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/run_shell.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::runShell;
using test::shellQuoted;
using test::TempTree;

const std::string kKel = KEL_EXECUTABLE;
const std::string kStarterPack = std::string(KEL_SOURCE_DIR) + "/examples/starter-pack";

// Each test gets its own TempTree, and every kel run points XDG_CACHE_HOME at tree/xdg, so list
// and prune see only the states this test made; a state is a directory directly under xdg/kel.
class CacheCommand : public ::testing::Test {
 protected:
  // kel with the test's own cache; standard error after standard output
  // when `withErrors`.
  test::CommandResult kel(const std::string& arguments, bool withErrors = false) {
    // Without withErrors, standard error goes to /dev/null and out holds only standard output; the
    // cache path is shell-quoted because the temporary root may contain characters the shell would
    // split.
    return runShell("XDG_CACHE_HOME=" + shellQuoted((tree / "xdg").string()) + " " + kKel + " " +
                    arguments + (withErrors ? " 2>&1" : " 2>/dev/null"));
  }

  // Builds the starter pack into `target`; the folder of the state it made.
  fs::path build(const std::string& target) {
    // The new state is found by comparing the folder sets before and after the build; if no folder
    // is new, ADD_FAILURE marks the test and an empty path is returned.
    std::set<fs::path> before = stateFolders();
    EXPECT_EQ(kel("build " + shellQuoted(kStarterPack) + " " +
                  shellQuoted((tree / target).string()) + " >/dev/null")
                  .exitCode,
              0);
    for (const fs::path& folder : stateFolders()) {
      if (!before.contains(folder)) return folder;
    }
    ADD_FAILURE() << "no state for " << target;
    return {};
  }

  std::set<fs::path> stateFolders() {
    std::set<fs::path> folders;
    // Before the first build, xdg/kel does not exist; an empty set is returned instead of letting
    // directory_iterator throw.
    if (!fs::exists(tree / "xdg/kel")) return folders;
    for (const auto& entry : fs::directory_iterator(tree / "xdg/kel")) {
      if (entry.is_directory()) folders.insert(entry.path());
    }
    return folders;
  }

  TempTree tree;
};

TEST_F(CacheCommand, ListsEveryStateAndPrunesExactlyThoseOfGoneTargetsNoBuildHolds) {
  // The expected targets are written with the canonical root, since listed paths are compared as
  // plain text.
  const std::string root = fs::canonical(tree.root()).string();
  build("live");
  const fs::path gone = build("gone");
  const fs::path held = build("held");
  fs::remove_all(tree / "gone");
  fs::remove_all(tree / "held");
  // A build into "held" is running: it holds the lock of its state.
  const int lock = ::open((held / "lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  // LOCK_NB makes the test fail at once instead of waiting if the lock cannot be taken; the lock
  // is held until close.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  // A list line is a size right-aligned with its unit, such as "  1.5M", then the last use to the
  // minute, then GONE or a dash padded to four characters, then the target path; group 3 is the
  // status and group 4 the target.
  const std::regex line(R"(( {0,4}[0-9.]+[BKMG]) (\d{4}-\d\d-\d\dT\d\d:\d\d) (GONE|- {3}) (.+))");
  const auto listed = [&] {
    const test::CommandResult result = kel("cache list");
    EXPECT_EQ(result.exitCode, 0);
    std::map<std::string, std::string> gone;  // by target
    std::istringstream lines(result.out);
    for (std::string text; std::getline(lines, text);) {
      std::smatch match;
      EXPECT_TRUE(std::regex_match(text, match, line)) << text;
      // A line that does not match leaves match empty and is skipped; the EXPECT above has already
      // failed for it.
      if (!match.empty()) gone[match[4]] = match[3];
    }
    return gone;
  };
  EXPECT_EQ(listed(),
            (std::map<std::string, std::string>{
                {root + "/gone", "GONE"}, {root + "/held", "GONE"}, {root + "/live", "-   "}}));

  // Errors are merged here so the kept-state notice and the pruned listing can be searched in one
  // string.
  const test::CommandResult pruned = kel("cache prune", true);
  EXPECT_EQ(pruned.exitCode, 0);
  EXPECT_NE(pruned.out.find("kel: kept the state of " + root + "/held: a build is using it"),
            std::string::npos)
      << pruned.out;
  EXPECT_NE(pruned.out.find(" GONE " + root + "/gone\n"), std::string::npos) << pruned.out;
  // Only the gone, unlocked state is counted; the text after the count is not checked.
  EXPECT_NE(pruned.out.find("pruned 1 state, "), std::string::npos) << pruned.out;
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_EQ(listed(), (std::map<std::string, std::string>{{root + "/held", "GONE"},
                                                          {root + "/live", "-   "}}));

  ::close(lock);  // the build ended
  // Once close releases the flock, the held state is no longer in use and a plain prune removes
  // it.
  EXPECT_EQ(kel("cache prune").exitCode, 0);
  EXPECT_FALSE(fs::exists(held));
  // --older-than 0: every state not in use.
  EXPECT_EQ(kel("cache prune --older-than 0").exitCode, 0);
  EXPECT_TRUE(listed().empty());
  // With no states left, list prints nothing at all, not even a header.
  EXPECT_EQ(kel("cache list").out, "");
}

TEST_F(CacheCommand, WrongArgumentsAreAUsageError) {
  for (const char* arguments :
       {"cache", "cache lists", "cache list extra", "cache prune --older-than",
        "cache prune --older-than x", "cache prune --older-than -1", "cache prune --older-than 2.5",
        "cache list --older-than 1", "cache prune --newer", "cache prune extra"}) {
    // Exit status 2 marks each usage error: a missing or unknown subcommand, extra positionals, a
    // missing, non-numeric, negative or fractional day count, --older-than given to list, and
    // unknown options.
    EXPECT_EQ(kel(arguments).exitCode, 2) << arguments;
  }
  EXPECT_EQ(kel("cache prune --older-than=3").exitCode, 0);
  EXPECT_EQ(kel("cache --help").exitCode, 0);
  EXPECT_NE(kel("help cache").out.find("SIZE LAST-USE GONE|- TARGET"), std::string::npos);
}

}  // namespace
}  // namespace kel
