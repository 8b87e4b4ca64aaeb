/*
 * Composition of one system document from a folder: its "system/" parts folder, with base and
 * index files, part files and sub-folders, or else a legacy "system.kel.json". Each test lays out
 * files in a temporary tree, composes the folder S with buildSystemFromParts, compares the result
 * as compact JSON and, where it matters, compares the console lines captured while it ran. The
 * link tests also create symbolic links and swap S's real path into the expected lines. The name
 * helpers that decide which files count as JSON, which are index files and which key a file gives
 * are tested on their own.
 */
#include "system_builder/composition/compose.h"
#include "system_builder/composition/compose_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/console_capture.h"
#include "support/system_layout.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

using test::ConsoleCapture;
using test::File;
using test::layOut;
using test::TempTree;

// One composition scenario: the files to lay out and the compact JSON expected back.
struct ComposeCase {
  const char* name;
  std::vector<File> files;
  const char* expected;  // compact JSON of the document
};

// Among the rules shown here: files not ending in ".json" are left out, a sub-folder turns its
// folder into an object keyed by stem, a scalar index file is dropped, and a file merges over a
// folder of the same stem.
TEST(Compose, PartsTrees) {
  const std::vector<ComposeCase> cases = {
      {"empty parts folder", {{"system/", ""}}, "{}"},
      {"base file is the start",
       {{"system/system.kel.json", R"({"id": "x", "name": "X"})"}},
       R"({"id":"x","name":"X"})"},
      {"folder of part files becomes an array",
       {{"system/f/a.json", R"({"x": 1})"},
        {"system/f/b.json", "[2, 3]"},
        {"system/f/notes.txt", "hi"}},
       R"({"f":[{"x":1},2,3]})"},
      {"a sub-folder makes an object",
       {{"system/f/a.json", R"({"x": 1})"},
        {"system/f/b.json", "[2, 3]"},
        {"system/f/c/d.json", "4"}},
       R"({"f":{"a":{"x":1},"b":[2,3],"c":[4]}})"},
      {"empty sub-folder is an empty object", {{"system/f/", ""}}, R"({"f":{}})"},
      {"object index",
       {{"system/f/index.json", R"({"title": "T"})"}, {"system/f/b.json", "1"}},
       R"({"f":{"title":"T","b":1}})"},
      {"array index", {{"system/f/index.json", "[0]"}, {"system/f/b.json", "1"}}, R"({"f":[0,1]})"},
      {"index.kel.json wins over index.json",
       {{"system/f/index.kel.json", R"({"k": 1})"},
        {"system/f/index.json", R"({"j": 1})"},
        {"system/f/b.json", "2"}},
       R"({"f":{"k":1,"b":2}})"},
      {"scalar index keeps the folder an object",
       {{"system/f/index.json", "5"}, {"system/f/b.json", "1"}},
       R"({"f":{"b":1}})"},
      {"System.JSON is never read, index.json is a part at the top",
       {{"system/System.JSON", R"({"bad": 1})"}, {"system/index.json", "3"}},
       R"({"index":3})"},
      {"base file holding an array is ignored",
       {{"system/system.kel.json", "[1]"}, {"system/a.json", "1"}},
       R"({"a":1})"},
      {"part overrides base and merges deep",
       {{"system/system.kel.json", R"({"id": "x", "rules": {"a": 1, "b": 2}})"},
        {"system/rules.json", R"({"b": 3, "c": 4})"}},
       R"({"id":"x","rules":{"a":1,"b":3,"c":4}})"},
      {"a.kel.json merges over a.json; file over folder",
       {{"system/a.json", R"({"v": 1, "w": 1})"},
        {"system/a.kel.json", R"({"v": 2})"},
        {"system/b/x.json", R"({"id": "x"})"},
        {"system/b.json", R"({"y": 1})"}},
       R"({"a":{"v":2,"w":1},"b":[{"id":"x"},{"y":1}]})"},
      {"letter case of stems is kept",
       {{"system/Spells.json", "1"}, {"system/spells.kel.json", "2"}},
       R"({"Spells":1,"spells":2})"},
      {"keyed stats merge across parts",
       {{"system/stats/a.json", R"([{"id": "hp", "v": 1}])"},
        {"system/stats.json", R"([{"id": "hp", "max": 5}])"}},
       R"({"stats":[{"id":"hp","v":1,"max":5}]})"},
      {"null parts",
       {{"system/f/a.json", "null"}, {"system/f/b.json", "1"}, {"system/n.json", "null"}},
       R"({"f":[1],"n":null})"},
      {"null part does not erase",
       {{"system/system.kel.json", R"({"n": 1})"}, {"system/n.json", "null"}},
       R"({"n":1})"},
      {"entry order is by lower-cased name",
       {{"system/f/B.json", "2"}, {"system/f/a.json", "1"}, {"system/f/c.json", "3"}},
       R"({"f":[1,2,3]})"},
      {"UTF-16 order puts astral characters before U+FFxx",
       {{"system/f/\xEF\xBD\x81.json", "2"}, {"system/f/\xF0\x9F\x98\x80.json", "1"}},
       R"({"f":[1,2]})"},
      {"parts folder wins over legacy file",
       {{"system/a.json", "1"}, {"system.kel.json", R"({"legacy": true})"}},
       R"({"a":1})"},
  };
  // No case here may print a line about a legacy file: in the last case a parts folder exists, so
  // the legacy file beside it is never used.
  for (const ComposeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    layOut(tree, c.files);
    ConsoleCapture console;
    EXPECT_EQ(compactJson(buildSystemFromParts(tree / "S")), c.expected);
    for (const std::string& line : console.lines()) {
      EXPECT_EQ(line.find("legacy"), std::string::npos) << line;
    }
  }
}

// Each kind of folder that gives no usable document yields "{}" and a console line; none of them
// throws.
TEST(Compose, ConsoleLines) {
  TempTree tree;
  tree.mkdir("none");
  tree.write("legacy/system.kel.json", R"({"id": "l"})");
  tree.write("badlegacy/system.kel.json", "{oops");
  tree.write("arraybase/system/system.kel.json", "[1]");
  ConsoleCapture console;
  EXPECT_EQ(compactJson(buildSystemFromParts(tree / "none")), "{}");
  EXPECT_EQ(compactJson(buildSystemFromParts(tree / "legacy")), R"({"id":"l"})");
  // A legacy file that fails to parse is reported and yields an empty document, while a broken
  // part file, in the test after this one, throws instead.
  EXPECT_EQ(compactJson(buildSystemFromParts(tree / "badlegacy")), "{}");
  EXPECT_EQ(compactJson(buildSystemFromParts(tree / "arraybase")), "{}");
  // The expected lines hold the tree's real path, since the builder prints full paths.
  std::string root = tree.root().string();
  // Lines come in the order of the four calls above, and the unreadable legacy file logs both its
  // use and its failure.
  std::vector<std::string> expected = {
      "[builder] Skip '" + root + "/none': no 'system/' folder and no 'system.kel.json'.",
      "[builder] Using legacy system.kel.json at " + root + "/legacy/system.kel.json",
      "[builder] Using legacy system.kel.json at " + root + "/badlegacy/system.kel.json",
      "[builder][ERROR] Failed to parse " + root + "/badlegacy/system.kel.json: " + root +
          "/badlegacy/system.kel.json:1:2: expected a quoted key or '}'",
      "[builder][ERROR] Failed to parse " + root +
          "/arraybase/system/system.kel.json: expected a JSON object at the top level",
  };
  EXPECT_EQ(console.lines(), expected);
}

// The same broken text is placed at the top of the parts folder, deep below it and as an index
// file; each time the error carries the full path and the position of the fault.
TEST(Compose, InvalidPartAnywhereFailsWithLocation) {
  const char* places[] = {"system/a.json", "system/deep/er/x.json", "system/f/index.json"};
  for (const char* place : places) {
    SCOPED_TRACE(place);
    TempTree tree;
    // Valid parts around the broken one, including one beside the index file, show that a single
    // bad file fails the whole composition.
    tree.write("S/system/ok.json", "1");
    tree.write("S/system/f/p.json", "1");
    tree.write(std::string("S/") + place, "{\n  \"a\": 1\n  \"b\": 2\n}");
    try {
      buildSystemFromParts(tree / "S");
      ADD_FAILURE() << "no error";
    } catch (const JsonDecodeError& error) {
      EXPECT_EQ(std::string(error.what()),
                (tree / "S" / place).string() + ":3:3: expected ',' or '}' after an object member");
    }
  }
}

// Suffix checks ignore letter case, while the key keeps the stem's own case.
TEST(Compose, Helpers) {
  EXPECT_EQ(_baseNameKey("Spells.kel.json"), "Spells");
  EXPECT_EQ(_baseNameKey("a.JSON"), "a");
  EXPECT_EQ(_baseNameKey("x.KEL.Json"), "x");
  // The literal is split because a hex escape takes in every hex digit that follows it, and "e" is
  // one.
  EXPECT_EQ(_baseNameKey("k.\xE2\x84\xAA"
                         "el.json"),
            "k");  // KELVIN SIGN lower-cases to k
  // Only the full ".json" or ".kel.json" ending makes an index name, in any case.
  EXPECT_TRUE(_isIndexName("INDEX.Kel.JSON"));
  EXPECT_FALSE(_isIndexName("index.kel"));
  // Only the last extension counts, and a folder in the path does not hide it.
  EXPECT_TRUE(_isJsonish("dir/Á.JSON"));
  EXPECT_FALSE(_isJsonish("dir/a.json.txt"));
}

// A link to a folder is composed as if the folder sat there, and a link whose target is missing is
// left out without any error.
TEST(Compose, SymlinksAreFollowedAndDanglingOnesIgnored) {
  TempTree tree;
  tree.write("shared/spells/fire.json", R"({"id": "fire"})");
  tree.write("S/system/a.json", "1");
  std::filesystem::create_directory_symlink(tree / "shared/spells", tree / "S/system/spells");
  std::filesystem::create_symlink(tree / "missing.json", tree / "S/system/gone.json");
  EXPECT_EQ(compactJson(buildSystemFromParts(tree / "S")), R"({"a":1,"spells":[{"id":"fire"}]})");
}

// One link scenario: the files, the links to create below S, the expected document and the
// expected console lines.
struct LinkCase {
  const char* name;
  std::vector<File> files;
  std::vector<std::pair<const char*, const char*>> links;  // path below S, target
  const char* expected;                                    // compact JSON of the document
  std::vector<std::string> lines;                          // with "<S>" for S's path
};

// Each case builds its own tree, creates its links, composes S, and compares both the result and
// every console line.
void runLinkCases(const std::vector<LinkCase>& cases) {
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    layOut(tree, c.files);
    for (const auto& [path, target] : c.links) {
      // A link may sit in a folder that no file of the case creates, so its parent folders are
      // made first.
      std::filesystem::create_directories((tree / "S" / path).parent_path());
      // Link targets are used as written, so a relative target resolves from the link's own
      // folder.
      std::filesystem::create_symlink(target, tree / "S" / path);
    }
    ConsoleCapture console;
    EXPECT_EQ(compactJson(buildSystemFromParts(tree / "S")), c.expected);
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      // Only the first "<S>" of each line is replaced, which is all these expected lines hold.
      const std::size_t at = line.find("<S>");
      if (at != std::string::npos) line.replace(at, 3, (tree / "S").string());
      expected.push_back(line);
    }
    EXPECT_EQ(console.lines(), expected);
  }
}

// A folder already on the way down from the parts folder is not entered
// again: one line, and the composition goes on.
TEST(Compose, LinkCyclesAreSkipped) {
  // In the third case "source" leads to S itself: its resource folder is walked as a folder of
  // parts, and only its "system" folder, already on the way down, is skipped.
  runLinkCases({
      {"link to the parent",
       {{"system/f/a.json", "1"}},
       {{"system/f/up", ".."}},
       R"({"f":[1]})",
       {"[builder][WARN] Skipping link cycle at <S>/system/f/up"}},
      {"link to the parts folder itself",
       {{"system/f/a.json", "1"}, {"system/g.json", "2"}},
       {{"system/f/parts", "../../system"}},
       R"({"f":[1],"g":2})",
       {"[builder][WARN] Skipping link cycle at <S>/system/f/parts"}},
      {"link above the parts folder is walked once",
       {{"system/f/a.json", "1"}, {"resource_instances/r.json", R"({"id": "r"})"}},
       {{"system/f/source", "../.."}},
       R"({"f":{"a":1,"source":{"resource_instances":[{"id":"r"}]}}})",
       {"[builder][WARN] Skipping link cycle at <S>/system/f/source/system"}},
  });
}

// A link that loops counts as missing, like a dangling one, wherever it is;
// one line tells of it.
TEST(Compose, LoopingLinksCountAsMissing) {
  // In the last case both the parts folder and the legacy file are missing, so after the warning
  // the builder skips S as it does a folder with neither.
  runLinkCases({
      {"part file",
       {{"system/a.json", "1"}},
       {{"system/loop.json", "loop.json"}},
       R"({"a":1})",
       {"[builder][WARN] Skipping looping link at <S>/system/loop.json"}},
      {"entry of a sub-folder",
       {{"system/f/a.json", "1"}},
       {{"system/f/loop", "loop"}},
       R"({"f":[1]})",
       {"[builder][WARN] Skipping looping link at <S>/system/f/loop"}},
      {"base file",
       {{"system/a.json", "1"}},
       {{"system/system.kel.json", "system.kel.json"}},
       R"({"a":1})",
       {"[builder][WARN] Skipping looping link at <S>/system/system.kel.json"}},
      {"index file",
       {{"system/f/a.json", "1"}},
       {{"system/f/index.kel.json", "index.kel.json"}},
       R"({"f":[1]})",
       {"[builder][WARN] Skipping looping link at <S>/system/f/index.kel.json"}},
      {"parts folder, with a legacy file",
       {{"system.kel.json", R"({"id": "l"})"}},
       {{"system", "system"}},
       R"({"id":"l"})",
       {"[builder][WARN] Skipping looping link at <S>/system",
        "[builder] Using legacy system.kel.json at <S>/system.kel.json"}},
      {"legacy file",
       {},
       {{"system.kel.json", "system.kel.json"}},
       "{}",
       {"[builder][WARN] Skipping looping link at <S>/system.kel.json",
        "[builder] Skip '<S>': no 'system/' folder and no 'system.kel.json'."}},
  });
}

}  // namespace
}  // namespace kel
