// `kel build --dry-run` prints what the next build writes and changes nothing
// on disk or in the cache; `--explain` prints the same lines as it builds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_shell.h"
#include "support/temp_tree.h"
#include "support/tree_snapshot.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::runShell;
using test::shellQuoted;
using test::snapshot;
using test::TempTree;

// Each test builds with the kel executable inside a fresh temporary tree, with its cache folder
// inside that tree too. dryRun snapshots the target and the cache, runs a dry run and checks that
// both are unchanged. It then returns the planned lines as a set and hands back the final count
// line apart. explainedBuild runs a real build and keeps only what it writes to standard error. A
// dry run therefore has to come before the build it predicts, since that build changes the tree.
const std::string kKel = KEL_EXECUTABLE;
const std::string kStarterPack = std::string(KEL_SOURCE_DIR) + "/examples/starter-pack";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class KelDryRun : public ::testing::Test {
 protected:
  // The starter pack is copied, so edits made by the tests never touch the source tree.
  void SetUp() override { fs::copy(kStarterPack, tree_ / "in", fs::copy_options::recursive); }

  test::CommandResult kel(const std::string& arguments, const std::string& redirect = "") {
    // XDG_CACHE_HOME keeps the cache inside the tree. `arguments` and `redirect` are appended as
    // they are, so each must begin with a space.
    return runShell("XDG_CACHE_HOME=" + shellQuoted((tree_ / "cache").string()) + " " + kKel +
                    " build " + shellQuoted((tree_ / "in").string()) + " " +
                    shellQuoted((tree_ / "out").string()) + arguments + redirect);
  }

  // The dry run's lines, its last one (the count) apart, after proving that
  // it changed nothing.
  std::set<std::string> dryRun(std::string& last) {
    const auto target = snapshot(tree_ / "out");
    const auto cache = snapshot(tree_ / "cache");
    // Existence is compared on its own as well, so a dry run that creates the target folder still
    // fails.
    const bool targetThere = fs::exists(tree_ / "out");
    // Standard error is discarded, so only the planned lines and the count are parsed.
    const auto result = kel(" --dry-run", " 2>/dev/null");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(snapshot(tree_ / "out"), target);
    EXPECT_EQ(snapshot(tree_ / "cache"), cache);
    EXPECT_EQ(fs::exists(tree_ / "out"), targetThere);
    std::vector<std::string> lines = linesOf(result.out);
    if (lines.empty()) {
      ADD_FAILURE() << "no lines";
      return {};
    }
    // The last line is the count, such as "0 files kept" before any build.
    last = lines.back();
    lines.pop_back();
    return {lines.begin(), lines.end()};
  }

  // The lines that a real build explains on standard error.
  std::set<std::string> explainedBuild() {
    // The order matters: standard error is joined to the pipe first, then standard output goes to
    // /dev/null, so only the explained lines are read.
    const auto result = kel(" --explain", " 2>&1 >/dev/null");
    EXPECT_EQ(result.exitCode, 0) << result.out;
    const std::vector<std::string> lines = linesOf(result.out);
    return {lines.begin(), lines.end()};
  }

  TempTree tree_;
};

TEST_F(KelDryRun, ListsWhatTheNextBuildWritesAfterEachEdit) {
  std::string last;
  std::set<std::string> planned = dryRun(last);
  EXPECT_EQ(last, "0 files kept");
  EXPECT_TRUE(planned.contains("write systems.json: no previous build")) << last;
  EXPECT_TRUE(
      planned.contains("write ember-realms/resources/spell_fire_ball_core_rules.kel: "
                       "no previous build"));
  EXPECT_EQ(planned, explainedBuild());

  // After the explained build nothing is planned, and the count now covers every file.
  planned = dryRun(last);
  EXPECT_EQ(planned, std::set<std::string>{});
  const std::string everything = last;
  EXPECT_NE(everything, "0 files kept");

  // A resource edited, a part edited, an output deleted, a resource added.
  tree_.write("in/ember-realms/system/rules/resting.json", R"({"short_rest": "1 hour"})");
  fs::remove(tree_ / "out/clockwork-skies/resources.json");
  const std::string goblin =
      TempTree::read(tree_ / "in/ember-realms/resource_instances/goblin.json");
  tree_.write("in/ember-realms/resource_instances/goblin.json", goblin + "\n");
  fs::copy(tree_ / "in/clockwork-skies/resources/skyhook.json",
           tree_ / "in/clockwork-skies/resources/skyhook_copy.json");
  planned = dryRun(last);
  EXPECT_TRUE(planned.contains("write clockwork-skies/resources.json: output missing"));
  EXPECT_TRUE(planned.contains("write ember-realms/system.composed.json: content changed"));
  EXPECT_EQ(planned, explainedBuild());
}

TEST_F(KelDryRun, AnUndecodableFileGivesTheBuildsErrorAndChangesNothing) {
  // The first build gives the target and cache that the failing runs must leave as they are.
  ASSERT_EQ(kel("", " >/dev/null 2>&1").exitCode, 0);
  tree_.write("in/ember-realms/resource_instances/broken.json", "{\"name\": ");
  const auto target = snapshot(tree_ / "out");
  const auto cache = snapshot(tree_ / "cache");
  const auto planned = kel(" -n", " 2>&1 >/dev/null");
  EXPECT_EQ(planned.exitCode, 1);
  EXPECT_TRUE(planned.out.starts_with("error: ")) << planned.out;
  EXPECT_EQ(snapshot(tree_ / "out"), target);
  EXPECT_EQ(snapshot(tree_ / "cache"), cache);
  const auto built = kel("", " 2>&1 >/dev/null");
  EXPECT_EQ(built.exitCode, 1);
  // The -n run and the real build must print the same error text.
  EXPECT_EQ(planned.out, built.out);
}

}  // namespace
}  // namespace kel
