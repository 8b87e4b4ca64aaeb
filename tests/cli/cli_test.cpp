/*
 * End-to-end tests that run the kel binary through a shell, against the starter pack or a fresh
 * TempTree, and compare exit statuses with exact standard output or standard error. Shell
 * redirections choose which stream is captured, so one stream can be checked while the other is
 * dropped or merged. The tests cover compose, build (plain, --release, --full), explain in text
 * and JSON form, version and usage text, and how cache faults and target faults are reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <set>
#include <sstream>
#include <string>

#include "base/json.h"
#include "support/run_shell.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

using test::runShell;
using test::shellQuoted;
using test::TempTree;

const std::string kKel = KEL_EXECUTABLE;
const std::string kStarterPack = std::string(KEL_SOURCE_DIR) + "/examples/starter-pack";

TEST(KelCli, ComposePrintsTheDocumentAndSendsConsoleLinesToStderr) {
  // Standard error is dropped, so out holds only the document; comparing it to prettyJson of its
  // own decoding pins the exact pretty layout and the single trailing newline.
  auto result = runShell(kKel + " compose " + shellQuoted(kStarterPack + "/clockwork-skies") +
                         " 2>/dev/null");
  EXPECT_EQ(result.exitCode, 0);
  JsonValue document = decodeJson(result.out);
  EXPECT_EQ(document.at("id"), "clockwork_skies");
  EXPECT_EQ(result.out, prettyJson(document) + "\n");

  // The redirections send standard error into the capture and standard output to /dev/null, so
  // only the console line about the legacy system.kel.json is left.
  auto both = runShell(kKel + " compose " + shellQuoted(kStarterPack + "/clockwork-skies") +
                       " 2>&1 >/dev/null");
  EXPECT_EQ(both.out, "[builder] Using legacy system.kel.json at " + kStarterPack +
                          "/clockwork-skies/system.kel.json\n");
}

TEST(KelCli, InvalidPartMakesComposeAndBuildExitOneWithTheLocation) {
  TempTree tree;
  tree.write("in/s/system/system.kel.json", R"({"id": "s", "name": "S"})");
  tree.write("in/s/system/rules.json", "{\n  \"a\": 1,\n  \"b\" 2\n}\n");
  const std::string expected = "error: " + (tree / "in/s/system/rules.json").string() +
                               ":3:7: expected ':' after an object key\n";

  // Compose and build must both exit 1 and print the same single line, with the file's full path
  // and the position.
  auto compose = runShell(kKel + " compose " + shellQuoted((tree / "in/s").string()) + " 2>&1");
  EXPECT_EQ(compose.exitCode, 1);
  EXPECT_EQ(compose.out, expected);

  auto build = runShell(kKel + " build " + shellQuoted((tree / "in").string()) + " " +
                        shellQuoted((tree / "out").string()) + " 2>&1 >/dev/null");
  EXPECT_EQ(build.exitCode, 1);
  EXPECT_EQ(build.out, expected);
}

TEST(KelCli, BuildAndReleaseBuildOfTheStarterPack) {
  TempTree tree;
  // Dev and release build into separate folders; the ember_realms entry in systems.json must read
  // "dev" for a plain build and "1.2.0" only with --release.
  for (bool release : {false, true}) {
    SCOPED_TRACE(release ? "release" : "dev");
    std::string out = (tree / (release ? "rel" : "dev")).string();
    auto result = runShell(kKel + " build " + shellQuoted(kStarterPack) + " " + shellQuoted(out) +
                           (release ? " --release" : ""));
    ASSERT_EQ(result.exitCode, 0) << result.out;
    EXPECT_NE(result.out.find("[builder] Systems compiled: "), std::string::npos);
    JsonValue catalogue = decodeJson(TempTree::read(out + "/systems.json"));
    for (const JsonValue& entry : catalogue.at("systems").get_array()) {
      if (entry.at("id") == "ember_realms") {
        EXPECT_EQ(entry.at("version"), release ? "1.2.0" : "dev");
      }
    }
    for (const char* file :
         {"/systems.kel", "/ember-realms/system.kel", "/ember-realms/resources.kel.gzip",
          "/ember-realms/resources/spell_fire_ball_core_rules.kel",
          "/clockwork-skies/resources/gear_skyhook.kel"}) {
      EXPECT_TRUE(std::filesystem::exists(out + file)) << file;
    }
  }
}

// The example that `kel help explain` and the README show.
constexpr char kExplainedSettings[] =
    "/settings/dice = \"d20\"  system/system.kel.json:8:13\n"
    "/settings/max_level = 20  system/settings.kel.json:2:16\n"
    "  was 10  system/system.kel.json:9:18\n"
    "/settings/allow_multiclass = true  system/settings.kel.json:3:23\n"
    "  was false  system/system.kel.json:10:25\n";

TEST(KelCli, ExplainShowsWhereEachValueComesFrom) {
  const std::string ember = shellQuoted(kStarterPack + "/ember-realms");
  // The exact text is shared with the help example and the README, so a change to explain's output
  // must be made in all three places.
  auto text = runShell(kKel + " explain " + ember + " /settings");
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.out, kExplainedSettings);
  // The help shows it as an example, indented.
  std::string indented;
  std::istringstream lines(kExplainedSettings);
  // The help shows each example line indented by two spaces, so the expected text is rebuilt with
  // that indent before it is searched for.
  for (std::string line; std::getline(lines, line);) indented += "  " + line + "\n";
  EXPECT_NE(runShell(kKel + " help explain").out.find(indented), std::string::npos);
  std::string readme = TempTree::read(std::string(KEL_SOURCE_DIR) + "/README.md");
  EXPECT_NE(readme.find(kExplainedSettings), std::string::npos);

  // A pointer with no value exits 1 and names both the pointer and the system folder.
  auto missing = runShell(kKel + " explain " + ember + " /settings/nope 2>&1");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out,
            "error: no value at /settings/nope in " + kStarterPack + "/ember-realms\n");
}

// Every leaf of a composed document, as "pointer value" lines.
void leafLines(const JsonValue& value, const std::string& pointer, std::string& lines) {
  if (value.is_object() && !value.get_object().empty()) {
    for (const auto& member : value.get_object()) {
      leafLines(member.value(), pointer + "/" + std::string(member.key()), lines);
    }
  } else if (value.is_array() && !value.get_array().empty()) {
    for (std::size_t i = 0; i < value.get_array().size(); ++i) {
      leafLines(value.get_array()[i], pointer + "/" + std::to_string(i), lines);
    }
  } else {
    lines += pointer + " " + compactJson(value) + "\n";
  }
}

TEST(KelCli, ExplainJsonListsTheLeavesOfTheComposedDocument) {
  // explain --json must list exactly the leaves of compose's document, in the same order, each
  // with a file and a replaced array.
  for (const char* system : {"ember-realms", "clockwork-skies"}) {
    SCOPED_TRACE(system);
    const std::string folder = shellQuoted(kStarterPack + "/" + system);
    auto composed = runShell(kKel + " compose " + folder + " 2>/dev/null");
    auto explained = runShell(kKel + " explain " + folder + " --json 2>/dev/null");
    ASSERT_EQ(explained.exitCode, 0);
    std::string expected;
    leafLines(decodeJson(composed.out), "", expected);
    std::string listed;
    const JsonValue leaves = decodeJson(explained.out);
    for (const JsonValue& leaf : leaves.get_array()) {
      listed +=
          std::string(leaf.at("pointer").get_string()) + " " + compactJson(leaf.at("value")) + "\n";
      EXPECT_TRUE(leaf.at("replaced").is_array());
      EXPECT_TRUE(leaf.at("file").is_string());
    }
    EXPECT_EQ(listed, expected);
  }
}

// The version is the project's; the usage text names the commands and the
// options of its own, and keeps its second column in line however long a
// command's arguments grow.
TEST(KelCli, VersionAndUsageText) {
  auto version = runShell(kKel + " --version 2>&1");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, std::string("kel ") + KEL_VERSION + "\n");

  auto usage = runShell(kKel + " --help");
  for (const char* mention :
       {"kel --version", "--version ", "--help, -h", "  build INPUT TARGET  "}) {
    EXPECT_NE(usage.out.find(mention), std::string::npos) << mention << "\n" << usage.out;
  }
  // From "Commands:" on, every line indented by two spaces that has a further double-space gap
  // must start its description at one shared column; a line with no gap is a label on its own and
  // is skipped.
  std::istringstream lines(usage.out.substr(usage.out.find("Commands:")));
  std::string line;
  std::set<std::size_t> columns;
  while (std::getline(lines, line)) {
    if (!line.starts_with("  ")) continue;
    // A label too wide for the column stands on a line of its own.
    const auto gap = line.find("  ", 2);
    if (gap == std::string::npos) continue;
    columns.insert(line.find_first_not_of(' ', gap));
  }
  EXPECT_EQ(columns.size(), 1u) << usage.out;
}

// Where a fault lies decides what it costs: a cache that cannot be used
// costs one line and the build still succeeds; a target that cannot be
// written fails the build with its error.
TEST(KelCli, ACacheFaultCostsOneLineATargetFaultFailsTheBuild) {
  // XDG_CACHE_HOME points at a regular file, so no state folder can be made there; the build must
  // still exit 0, write its output, and print exactly one line, which starts with the no-state
  // notice.
  TempTree tree;
  tree.write("cache-is-a-file", "not a folder");
  const std::string target = shellQuoted((tree / "out").string());
  auto cached =
      runShell("XDG_CACHE_HOME=" + shellQuoted((tree / "cache-is-a-file").string()) + " " + kKel +
               " build " + shellQuoted(kStarterPack) + " " + target + " 2>&1 >/dev/null");
  EXPECT_EQ(cached.exitCode, 0);
  EXPECT_EQ(std::count(cached.out.begin(), cached.out.end(), '\n'), 1) << cached.out;
  EXPECT_EQ(cached.out.rfind("kel: no build state can be kept for ", 0), 0u) << cached.out;
  EXPECT_TRUE(std::filesystem::exists(tree / "out/systems.json"));

  // A file sits where the target's parent folder should be, so the build must fail with exit 1 and
  // an error line.
  tree.write("blocked", "a file where the target's folder would go");
  auto blocked = runShell(kKel + " build " + shellQuoted(kStarterPack) + " " +
                          shellQuoted((tree / "blocked/out").string()) + " 2>&1 >/dev/null");
  EXPECT_EQ(blocked.exitCode, 1);
  EXPECT_EQ(blocked.out.rfind("error: ", 0), 0u) << blocked.out;
}

TEST(KelCli, MissingInputFolderFails) {
  TempTree tree;
  auto result = runShell(kKel + " build " + shellQuoted((tree / "nope").string()) + " " +
                         shellQuoted((tree / "out").string()) + " 2>&1 >/dev/null");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out.rfind("error: ", 0), 0u) << result.out;
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// --full builds everything anew whatever the state remembers; progress goes
// to standard error only on a terminal, so a pipe gets none of it.
TEST(KelCli, BuildFullIsAcceptedDocumentedAndShowsNoProgressOnAPipe) {
  // Standard error is captured and standard output dropped; since the shell's capture is not a
  // terminal, every flag combination must leave the captured text empty.
  TempTree tree;
  const std::string out = (tree / "out").string();
  for (const char* flags : {"", " --full", " --full --release"}) {
    SCOPED_TRACE(flags);
    auto result = runShell(kKel + " build " + shellQuoted(kStarterPack) + " " + shellQuoted(out) +
                           flags + " 2>&1 >/dev/null");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
  }
  auto help = runShell(kKel + " help build");
  EXPECT_NE(help.out.find("--full"), std::string::npos) << help.out;
  // Options are not abbreviated, so --fully is a usage error with exit 2.
  EXPECT_EQ(runShell(kKel + " build --fully a b 2>&1").exitCode, 2);
}

}  // namespace
}  // namespace kel
