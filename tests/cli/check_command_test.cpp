// `kel check` as an author and a CI script run it: every problem of an input
// at once in each format, the exit statuses, nothing written, and every error
// that `kel build` reports for a broken file alone reported in one run.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "support/gunzip.h"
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

// `kel ARGS` run in `folder`, standard error dropped unless merged by ARGS.
test::CommandResult kelIn(const TempTree& tree, const std::string& args) {
  // Changing to the tree root first makes relative inputs such as "in" resolve there, which is why
  // the diagnostics below show paths like in/alpha/... .
  return runShell("cd " + shellQuoted(tree.root().string()) + " && " + kKel + " " + args);
}

// Each placeholder in the map is replaced wherever it appears; here it fills {kept} and {other} in
// the expected outputs, for example "{kept}" becomes "goblin_copy.json".
std::string replaced(std::string text, const std::map<std::string, std::string>& names) {
  for (const auto& [name, value] : names) {
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// Errors in several files of several systems, and one of each warning.
void layOutFixture(const TempTree& tree) {
  // hp.json's object replaces the number hp in system.kel.json, which yields the warning whose
  // note points at system.kel.json:1:40.
  tree.write("in/alpha/system/system.kel.json", R"({"id": "alpha", "name": "Alpha", "hp": 5})");
  tree.write("in/alpha/system/hp.json", R"({"max": 10})");
  // The indent is a tab, which counts as one column: the repeated "a" is at 3:2, and the caret
  // line copies the tab so the caret stays under the quote.
  tree.write("in/alpha/system/rules.json", "{\n\t\"a\": 1,\n\t\"a\": 2\n}\n");
  tree.write("in/alpha/system/broken.json", R"({"x": })");
  // The .bak suffix makes a JSON-looking name the build ignores.
  tree.write("in/alpha/system/notes.json.bak", "{}");
  tree.write("in/alpha/resource_instances/goblin.json", R"({"name": "Goblin"})");
  // Both files have the name Goblin and so make the same package; which one wins is read from a
  // real build in the test below.
  tree.write("in/alpha/resource_instances/goblin_copy.json", R"({"name": "Goblin", "hp": 7})");
  tree.write("in/alpha/resource_instances/bad.json", "[1,]");
  tree.write("in/beta/system/system.kel.json", R"({"id": "beta", "name": "Beta"})");
  tree.write("in/beta/system/Stats.json", "[]");
  // The two names differ only in case, which yields the case warning with a note on the other
  // name.
  tree.write("in/beta/system/stats.json", "[]");
  tree.write("in/beta/system/rules/index.json", R"({"a" 1})");
  // An empty system folder, with no system/ and no system.kel.json, is skipped with a warning.
  tree.mkdir("in/gamma");
  // The legacy system.kel.json sits at the system's root and is cut off after a comma; the line is
  // 15 characters long, so the error is at column 16, just past the end.
  tree.write("in/delta/system.kel.json", R"({"id": "delta",)");
}

// Diagnostics appear ordered by file path; each comes with its source line and a caret under the
// column when it has a position, followed by its related notes, and a final line gives the totals.
constexpr char kFixtureText[] =
    "in/alpha/resource_instances/bad.json:1:4: error: expected a value after ','\n"
    "[1,]\n"
    "   ^\n"
    "in/alpha/resource_instances/{other}: warning: this file and {kept} make the same package "
    "\"resources/resource_goblin.kel\"; the build keeps the package of {kept}, made after this "
    "one\n"
    "in/alpha/resource_instances/{kept}: note: the file whose package the build keeps\n"
    "in/alpha/system/broken.json:1:7: error: expected a value after ':'\n"
    "{\"x\": }\n"
    "      ^\n"
    "in/alpha/system/hp.json:1:1: warning: an object replaces a number: values of different "
    "kinds do not merge, the later one wins\n"
    "{\"max\": 10}\n"
    "^\n"
    "in/alpha/system/system.kel.json:1:40: note: the number it replaces\n"
    "in/alpha/system/notes.json.bak: warning: the build ignores this file: its name looks like "
    "JSON but does not end in \".json\"\n"
    "in/alpha/system/rules.json:3:2: warning: the key \"a\" is repeated in this object; only "
    "its last value is kept\n"
    "\t\"a\": 2\n"
    "\t^\n"
    "in/alpha/system/rules.json:2:2: note: the earlier \"a\"\n"
    "in/beta/system/rules/index.json:1:6: error: expected ':' after an object key\n"
    "{\"a\" 1}\n"
    "     ^\n"
    "in/beta/system/stats.json: warning: the names \"Stats.json\" and \"stats.json\" differ only "
    "in letter case; where case is ignored (by default on macOS and Windows) they cannot both "
    "exist\n"
    "in/beta/system/Stats.json: note: the other name\n"
    "in/delta/system.kel.json:1:16: error: unexpected end of text, expected a quoted key after "
    "','\n"
    "{\"id\": \"delta\",\n"
    "               ^\n"
    "in/gamma: warning: the build skips this system: no 'system/' folder and no "
    "'system.kel.json'\n"
    "4 errors, 6 warnings\n";

// The same diagnostics as one JSON document on a single line: line and column are null for
// whole-file problems, notes go under related, and the totals are numbers.
constexpr char kFixtureJson[] =
    R"({"diagnostics":[)"
    R"({"severity":"error","file":"in/alpha/resource_instances/bad.json","line":1,"column":4,)"
    R"("message":"expected a value after ','","related":[]},)"
    R"({"severity":"warning","file":"in/alpha/resource_instances/{other}","line":null,)"
    R"("column":null,"message":"this file and {kept} make the same package )"
    R"(\"resources/resource_goblin.kel\"; the build keeps the package of {kept}, made after )"
    R"(this one","related":[{"file":"in/alpha/resource_instances/{kept}","line":null,)"
    R"("column":null,"message":"the file whose package the build keeps"}]},)"
    R"({"severity":"error","file":"in/alpha/system/broken.json","line":1,"column":7,)"
    R"("message":"expected a value after ':'","related":[]},)"
    R"({"severity":"warning","file":"in/alpha/system/hp.json","line":1,"column":1,)"
    R"("message":"an object replaces a number: values of different kinds do not merge, the )"
    R"(later one wins","related":[{"file":"in/alpha/system/system.kel.json","line":1,)"
    R"("column":40,"message":"the number it replaces"}]},)"
    R"({"severity":"warning","file":"in/alpha/system/notes.json.bak","line":null,)"
    R"("column":null,"message":"the build ignores this file: its name looks like JSON but )"
    R"(does not end in \".json\"","related":[]},)"
    R"({"severity":"warning","file":"in/alpha/system/rules.json","line":3,"column":2,)"
    R"("message":"the key \"a\" is repeated in this object; only its last value is kept",)"
    R"("related":[{"file":"in/alpha/system/rules.json","line":2,"column":2,)"
    R"("message":"the earlier \"a\""}]},)"
    R"({"severity":"error","file":"in/beta/system/rules/index.json","line":1,"column":6,)"
    R"("message":"expected ':' after an object key","related":[]},)"
    R"({"severity":"warning","file":"in/beta/system/stats.json","line":null,"column":null,)"
    R"("message":"the names \"Stats.json\" and \"stats.json\" differ only in letter case; )"
    R"(where case is ignored (by default on macOS and Windows) they cannot both exist",)"
    R"("related":[{"file":"in/beta/system/Stats.json","line":null,"column":null,)"
    R"("message":"the other name"}]},)"
    R"({"severity":"error","file":"in/delta/system.kel.json","line":1,"column":16,)"
    R"("message":"unexpected end of text, expected a quoted key after ','","related":[]},)"
    R"({"severity":"warning","file":"in/gamma","line":null,"column":null,)"
    R"("message":"the build skips this system: no 'system/' folder and no 'system.kel.json'",)"
    R"("related":[]})"
    R"(],"errors":4,"warnings":6})"
    "\n";

// GitHub workflow commands, one per diagnostic with no totals line; file-level problems omit line
// and col, and related locations are folded into a trailing "(see ...)".
constexpr char kFixtureGithub[] =
    "::error file=in/alpha/resource_instances/bad.json,line=1,col=4::expected a value after "
    "','\n"
    "::warning file=in/alpha/resource_instances/{other}::this file and {kept} make the same "
    "package \"resources/resource_goblin.kel\"; the build keeps the package of {kept}, made "
    "after this one (see in/alpha/resource_instances/{kept})\n"
    "::error file=in/alpha/system/broken.json,line=1,col=7::expected a value after ':'\n"
    "::warning file=in/alpha/system/hp.json,line=1,col=1::an object replaces a number: values of "
    "different kinds do not merge, the later one wins (see in/alpha/system/system.kel.json:1:40)\n"
    "::warning file=in/alpha/system/notes.json.bak::the build ignores this file: its name looks "
    "like JSON but does not end in \".json\"\n"
    "::warning file=in/alpha/system/rules.json,line=3,col=2::the key \"a\" is repeated in this "
    "object; only its last value is kept (see in/alpha/system/rules.json:2:2)\n"
    "::error file=in/beta/system/rules/index.json,line=1,col=6::expected ':' after an object "
    "key\n"
    "::warning file=in/beta/system/stats.json::the names \"Stats.json\" and \"stats.json\" "
    "differ only in letter case; where case is ignored (by default on macOS and Windows) they "
    "cannot both exist (see in/beta/system/Stats.json)\n"
    "::error file=in/delta/system.kel.json,line=1,col=16::unexpected end of text, expected a "
    "quoted key after ','\n"
    "::warning file=in/gamma::the build skips this system: no 'system/' folder and no "
    "'system.kel.json'\n";

TEST(KelCheck, EveryProblemOfTheFixtureInEachFormat) {
  TempTree tree;
  layOutFixture(tree);
  // Which of the two goblins the build keeps is the build's to say.
  TempTree built;
  // The build runs on a copy with broken.json, bad.json and all of beta removed, and it must exit
  // 0, so the goblin package it writes can be read.
  fs::copy(tree / "in", built / "in", fs::copy_options::recursive);
  fs::remove(built / "in/alpha/system/broken.json");
  fs::remove(built / "in/alpha/resource_instances/bad.json");
  fs::remove_all(built / "in/beta");
  ASSERT_EQ(kelIn(built, "build in out >/dev/null 2>&1").exitCode, 0);
  const std::string package =
      test::gunzip(TempTree::read(built / "out/alpha/resources/resource_goblin.kel"));
  // The package is gzip-compressed; finding the copy's "hp": 7 in it means goblin_copy.json was
  // kept, and the names map fills every expected text to match.
  const bool copyKept = package.find("\"hp\": 7") != std::string::npos;
  const std::map<std::string, std::string> names = {
      {"{kept}", copyKept ? "goblin_copy.json" : "goblin.json"},
      {"{other}", copyKept ? "goblin.json" : "goblin_copy.json"}};

  struct Case {
    const char* args;
    const char* expected;
  };
  // The format can follow or precede the input, in either the spaced or the = spelling, and
  // explicit text must equal the default.
  const Case cases[] = {
      {"check in 2>/dev/null", kFixtureText},
      {"check in --format text 2>/dev/null", kFixtureText},
      {"check --format=json in 2>/dev/null", kFixtureJson},
      {"check in --format github 2>/dev/null", kFixtureGithub},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::CommandResult result = kelIn(tree, c.args);
    // The fixture has errors, so every format exits 1.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, replaced(c.expected, names));
  }
  // The JSON form is one document.
  EXPECT_EQ(decodeJson(kelIn(tree, "check in --format json").out).at("warnings"), 6);
}

TEST(KelCheck, ExitStatusesAndUsage) {
  TempTree tree;
  // The repeated key "k" gives exactly one warning and no error.
  tree.write("warned/s/system/system.kel.json", R"({"id": "s", "name": "S", "k": 1, "k": 2})");
  tree.write("broken/s/system/system.kel.json", R"({"id": "s", "name": "S"})");
  // An unterminated array gives exactly one error.
  tree.write("broken/s/system/a.json", "[");
  const std::string pack = shellQuoted(kStarterPack);
  struct Case {
    std::string args;
    int exitCode;
    const char* output;  // what standard output ends with, or "" for nothing at all
    const char* errors;  // what standard error holds, or "" for nothing
  };
  // With no problems or only warnings, the exit is 0 unless --strict turns warnings into exit 1;
  // errors or a missing input give 1; usage errors give 2. The github format prints nothing when
  // there is nothing to report.
  const Case cases[] = {
      {"check " + pack, 0, "0 errors, 0 warnings\n", ""},
      {"check " + pack + " --strict", 0, "0 errors, 0 warnings\n", ""},
      {"check " + pack + " --format json", 0, "{\"diagnostics\":[],\"errors\":0,\"warnings\":0}\n",
       ""},
      {"check " + pack + " --format github", 0, "", ""},
      {"check warned", 0, "0 errors, 1 warning\n", ""},
      {"check warned --strict", 1, "0 errors, 1 warning\n", ""},
      {"check broken", 1, "1 error, 0 warnings\n", ""},
      {"check missing", 1, "", "error: missing does not exist"},
      {"check", 2, "", "Run 'kel help check'."},
      {"check warned broken", 2, "", "Run 'kel help check'."},
      {"check warned --format yaml", 2, "", "Run 'kel help check'."},
      {"check warned --format", 2, "", "Run 'kel help check'."},
      {"check warned --frobnicate", 2, "", "Run 'kel help check'."},
      {"check --help", 0, "every problem", ""},
      {"help check", 0, "--format text|json|github", ""},
      {"--help", 0, "check INPUT", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Each case runs twice: once keeping only standard output, and once where 2>&1 points standard
    // error at the capture before standard output goes to /dev/null, keeping only standard error.
    const test::CommandResult out = kelIn(tree, c.args + " 2>/dev/null");
    const test::CommandResult err = kelIn(tree, c.args + " 2>&1 >/dev/null");
    EXPECT_EQ(out.exitCode, c.exitCode);
    // An empty expectation means the stream must be empty; any other expectation only needs to
    // appear somewhere in it.
    if (std::string(c.output).empty()) {
      EXPECT_EQ(out.out, "");
    } else {
      EXPECT_NE(out.out.find(c.output), std::string::npos) << out.out;
    }
    if (std::string(c.errors).empty()) {
      EXPECT_EQ(err.out, "");
    } else {
      EXPECT_NE(err.out.find(c.errors), std::string::npos) << err.out;
    }
  }
}

// Every file and folder below `root` with its size and change time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // A missing root gives an empty map; every other entry maps its path to size@modification ticks,
  // with 0 as the size of a folder, so any created, grown or touched file changes the result.
  std::map<std::string, std::string> seen;
  if (!fs::exists(root)) return seen;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto time = fs::last_write_time(entry.path()).time_since_epoch().count();
    const auto size = entry.is_regular_file() ? fs::file_size(entry.path()) : 0;
    seen[entry.path().string()] = std::to_string(size) + "@" + std::to_string(time);
  }
  return seen;
}

TEST(KelCheck, WritesNothing) {
  TempTree tree;
  layOutFixture(tree);
  // The starter pack adds valid systems, the kind a build would write output for.
  fs::copy(kStarterPack, tree / "in/pack", fs::copy_options::recursive);
  const auto before = snapshot(tree.root());
  const auto cache = snapshot(tree / "cache");
  EXPECT_EQ(kelIn(tree, "check in >/dev/null").exitCode, 1);
  // The second run moves the cache into the tree, so any build state check made would show up both
  // in the snapshot and as the cache folder.
  EXPECT_EQ(runShell("cd " + shellQuoted(tree.root().string()) +
                     " && XDG_CACHE_HOME=" + shellQuoted((tree / "cache").string()) + " " + kKel +
                     " check in --format json >/dev/null")
                .exitCode,
            1);
  // The tree must be unchanged after both runs.
  EXPECT_EQ(snapshot(tree.root()), before);
  EXPECT_FALSE(fs::exists(tree / "cache"));
}

// What an outside check does: break files one at a time and note what
// `kel build` reports for each, then break them all and run `kel check`
// once. Each of the build's errors is among the check's, at the same file,
// line and column with the same message.
TEST(KelCheck, ReportsEveryErrorThatKelBuildReportsForEachBrokenFileAlone) {
  struct Broken {
    const char* path;  // below in/, in a system of its own
    const char* content;
  };
  // Each broken file sits in a system of its own, so each build fails on that file alone.
  const Broken broken[] = {
      {"p1/system/rules.json", "{\n  \"a\": 1,\n  \"b\" 2\n}\n"},
      {"p2/system/rules/index.json", "[1, 2,]"},
      {"p3/system/deep/er/x.kel.json", "{\"s\": \"tab\there\"}"},
      {"p4/system/n.json", "[1e999]"},
      {"p5/system/bom.json", "\xEF\xBB\xBF{}"},
      {"p6/system/u.json", "\"\xC3\x28\""},
      {"p7/system/t.json", "{} {}"},
      {"r1/resource_instances/a.json", "{\"name\": \"A\",, }"},
      {"r2/resource_instances/b.json", "[\"not an object\"]"},
      {"r3/resources/c.JSON", "{\"k\": nul}"},
      {"r4/resource_instances/d.kel.json", ""},
  };
  // A minimal system.kel.json is written for the path's first component; for example,
  // "p1/system/rules.json" gets in/p1/system/system.kel.json with id "p1".
  const auto layOutSystem = [](const TempTree& tree, const std::string& path) {
    const std::string system = path.substr(0, path.find('/'));
    tree.write("in/" + system + "/system/system.kel.json",
               "{\"id\": \"" + system + "\", \"name\": \"N\"}");
  };
  TempTree tree;
  std::vector<std::string> expected;
  for (const Broken& file : broken) {
    SCOPED_TRACE(file.path);
    // in and out are cleared each round, so each build sees only one broken file.
    fs::remove_all(tree / "in");
    fs::remove_all(tree / "out");
    layOutSystem(tree, file.path);
    tree.write(std::string("in/") + file.path, file.content);
    const test::CommandResult build = kelIn(tree, "build in out 2>&1 >/dev/null");
    ASSERT_EQ(build.exitCode, 1) << build.out;
    // The last line; a line about the build state may come before it.
    const std::size_t error = build.out.rfind("error: ");
    ASSERT_NE(error, std::string::npos) << build.out;
    // The text after "error: " (7 characters) is kept, without the final newline (hence the 8):
    // "error: in/p1/system/rules.json:3:7: msg\n" becomes "in/p1/system/rules.json:3:7: msg".
    expected.push_back(build.out.substr(error + 7, build.out.size() - error - 8));
  }
  fs::remove_all(tree / "in");
  // All the broken files are then laid out together and checked in one run.
  for (const Broken& file : broken) {
    layOutSystem(tree, file.path);
    tree.write(std::string("in/") + file.path, file.content);
  }
  const test::CommandResult check = kelIn(tree, "check in --format json");
  EXPECT_EQ(check.exitCode, 1);
  std::vector<std::string> reported;
  // Kept in a name: a range over a part of a temporary outlives the temporary.
  const JsonValue report = decodeJson(check.out);
  for (const JsonValue& diagnostic : report.at("diagnostics").get_array()) {
    // Every diagnostic must be an error, so none of these files may yield only a warning.
    EXPECT_EQ(diagnostic.at("severity"), "error");
    std::string where(diagnostic.at("file").get_string());
    // A whole-file diagnostic has a null line and is then formed as "file: message", with no
    // position.
    if (!diagnostic.at("line").is_null()) {
      where += ":" + std::to_string(diagnostic.at("line").as_int64()) + ":" +
               std::to_string(diagnostic.at("column").as_int64());
    }
    reported.push_back(where + ": " + std::string(diagnostic.at("message").get_string()));
  }
  // Only the build messages are sorted, so the comparison also requires check to list its errors
  // in that sorted order.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reported, expected);
}

}  // namespace
}  // namespace kel
