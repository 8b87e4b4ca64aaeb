/*
 * Tests explainSystem, which composes a system from its parts as buildSystemFromParts does. For
 * each leaf it records the source file, line and column, and the values the leaf replaced.
 * explainedText renders this through forEachLeaf, shortValueText and locationText, so table-driven
 * cases can pin the merge rules as text. Other tests cover columns in code points, JSON pointer
 * selection, value cutting and shared decode errors. The last tests cross-check against compose:
 * collectLeaves and tokenAt turn the composed document and each recorded position into comparable
 * data, for the starter pack and for trees drawn by RandomParts.
 */
#include "system_builder/composition/explain.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode_text.h"
#include "support/console_capture.h"
#include "support/system_layout.h"
#include "support/temp_tree.h"
#include "system_builder/composition/compose.h"

namespace kel {
namespace {

using test::ConsoleCapture;
using test::File;
using test::layOut;
using test::TempTree;

// The leaves below `pointer` as `kel explain` prints them, without colour.
std::string explainedText(const Explanation& explanation, std::string_view pointer = "") {
  std::string text;
  // A leaf gives one line, and each replaced value gives an indented "was" line. "(at …)" is added
  // when the replaced value stood at a pointer above the leaf. "no value" is returned when
  // forEachLeaf finds nothing at the pointer.
  bool found = forEachLeaf(explanation, pointer, [&](const ExplainedLeaf& leaf) {
    text += std::string(leaf.pointer) + " = " + shortValueText(*leaf.value) + "  " +
            locationText(explanation, leaf.where) + "\n";
    for (const EarlierValue& earlier : leaf.earlier) {
      text += "  was " + shortValueText(earlier.replaced->value) + "  " +
              locationText(explanation, earlier.replaced->where);
      if (earlier.pointer != leaf.pointer) text += " (at " + std::string(earlier.pointer) + ")";
      text += "\n";
    }
  });
  return found ? text : "no value";
}

struct ExplainCase {
  const char* name;
  std::vector<File> files;
  const char* expected;
};

TEST(Explain, MergeRules) {
  // Columns count from 1 in code points. In {"name": "Old", "n": 1}, the value "Old" opens at
  // column 10 and the 1 sits at column 22.
  const ExplainCase cases[] = {
      {"base file under a part",
       {{"system/system.kel.json", R"({"name": "Old", "n": 1})"}, {"system/name.json", "\"New\""}},
       "/name = \"New\"  system/name.json:1:1\n"
       "  was \"Old\"  system/system.kel.json:1:10\n"
       "/n = 1  system/system.kel.json:1:22\n"},
      {"a.json under a.kel.json",
       {{"system/a.json", R"({"v": 1, "w": 2})"}, {"system/a.kel.json", R"({"v": 3})"}},
       "/a/v = 3  system/a.kel.json:1:7\n"
       "  was 1  system/a.json:1:7\n"
       "/a/w = 2  system/a.json:1:15\n"},
      {"a folder with an index file, and a file with the same key",
       {{"system/a/index.json", R"({"t": "T"})"},
        {"system/a/b.json", "1"},
        {"system/a.json", R"({"b": 2})"}},
       "/a/t = \"T\"  system/a/index.json:1:7\n"
       "/a/b = 2  system/a.json:1:7\n"
       "  was 1  system/a/b.json:1:1\n"},
      {"an array index file",
       {{"system/list/index.json", "[0]"}, {"system/list/b.json", "1"}},
       "/list/0 = 0  system/list/index.json:1:2\n"
       "/list/1 = 1  system/list/b.json:1:1\n"},
      {"a folder of part files becomes an array, arrays spliced in",
       {{"system/items/a.json", R"({"x": 1})"},
        {"system/items/b.json", "[2,\n 3]"},
        {"system/items/c.json", "null"}},
       "/items/0/x = 1  system/items/a.json:1:7\n"
       "/items/1 = 2  system/items/b.json:1:2\n"
       "/items/2 = 3  system/items/b.json:2:2\n"},
      {"stats merged by id across three files",
       {{"system/system.kel.json", R"({"stats": [{"id": "s", "v": 1}]})"},
        {"system/stats/a.json", R"([{"id": "s", "w": 5}])"},
        {"system/stats/b.json", R"({"id": "t"})"},
        {"system/stats.kel.json", R"([{"id": "s", "v": 3}])"}},
       "/stats/0/id = \"s\"  system/stats.kel.json:1:9\n"
       "  was \"s\"  system/system.kel.json:1:19\n"
       "  was \"s\"  system/stats/a.json:1:9\n"
       "/stats/0/v = 3  system/stats.kel.json:1:19\n"
       "  was 1  system/system.kel.json:1:29\n"
       "/stats/0/w = 5  system/stats/a.json:1:19\n"
       "/stats/1/id = \"t\"  system/stats/b.json:1:8\n"},
      {"repeated ids in one array",
       {{"system/system.kel.json", R"({"stats": []})"},
        {"system/stats.json", "[{\"id\": \"a\", \"v\": 1},\n {\"id\": \"a\", \"v\": 2}]"}},
       "/stats/0/id = \"a\"  system/stats.json:2:9\n"
       "  was \"a\"  system/stats.json:1:9\n"
       "/stats/0/v = 2  system/stats.json:2:19\n"
       "  was 1  system/stats.json:1:19\n"},
      {"kind clashes",
       {{"system/system.kel.json", R"({"x": 5, "y": {"z": 1}, "w": [1]})"},
        {"system/x.json", R"({"k": 1})"},
        {"system/y.json", "7"},
        {"system/w.json", R"({"k": 2})"}},
       "/x/k = 1  system/x.json:1:7\n"
       "  was 5  system/system.kel.json:1:7 (at /x)\n"
       "/y = 7  system/y.json:1:1\n"
       "  was {\"z\":1}  system/system.kel.json:1:15\n"
       "/w/0 = 1  system/system.kel.json:1:31\n"
       "/w/1/k = 2  system/w.json:1:7\n"},
      {"null overlays change nothing, a replaced null is listed",
       {{"system/system.kel.json", R"({"a": 1, "b": null})"},
        {"system/a.json", "null"},
        {"system/b.json", "2"},
        {"system/c.json", "null"}},
       "/a = 1  system/system.kel.json:1:7\n"
       "/b = 2  system/b.json:1:1\n"
       "  was null  system/system.kel.json:1:15\n"
       "/c = null  system/c.json:1:1\n"},
      {"an empty sub-folder, an empty object over an empty one",
       {{"system/system.kel.json", R"({"o": {}})"},
        {"system/empty/", ""},
        {"system/o.json", " {}"}},
       "/o = {}  system/o.json:1:2\n"
       "  was {}  system/system.kel.json:1:7\n"
       "/empty = {}  system/empty/\n"},
      {"a keyed merge that leaves an array empty names the last array",
       {{"system/system.kel.json", R"({"stats": [{"id": ""}]})"}, {"system/stats.json", "[]"}},
       "/stats = []  system/stats.json:1:1\n"},
      {"a repeated key in one file",
       {{"system/a.json", R"({"k": 1, "k": 2, "m": 3, "m": {"n": 4}})"}},
       "/a/k = 2  system/a.json:1:15\n"
       "  was 1  system/a.json:1:7\n"
       "/a/m/n = 4  system/a.json:1:37\n"
       "  was 3  system/a.json:1:23 (at /a/m)\n"},
      {"no parts folder and no legacy file", {{"other/", ""}}, " = {}  ./\n"},
      {"a legacy file that fails to decode writes nothing",
       {{"system.kel.json", "nul"}},
       " = {}  ./\n"},
      {"a container that parts beside the index made is placed at its folder",
       {{"system/f/index.json", "[1]"}, {"system/f/a.json", "2"}, {"system/f.json", "\"x\""}},
       "/f = \"x\"  system/f.json:1:1\n"
       "  was [1,2]  system/f/\n"},
      {"a container made of two is placed at the folder that merged them",
       {{"system/system.kel.json", R"({"x": {"a": 1}})"},
        {"system/x.json", R"({"b": 2})"},
        {"system/x.kel.json", "5"}},
       "/x = 5  system/x.kel.json:1:1\n"
       "  was {\"a\":1,\"b\":2}  system/\n"},
      {"a container's replaced value goes to the leaf read after it",
       {{"system/system.kel.json", R"({"g":{"k":{"x":1}}})"},
        {"system/g/index.json", R"({"k":5})"},
        {"system/g/k.json", R"({"y":2})"}},
       "/g/k/x = 1  system/system.kel.json:1:16\n"
       "/g/k/y = 2  system/g/k.json:1:6\n"
       "  was 5  system/g/index.json:1:6 (at /g/k)\n"},
      {"a legacy system",
       {{"system.kel.json", "{\"a\": [1, {\"b\": 2}],\n \"c\": {}}"}},
       "/a/0 = 1  system.kel.json:1:8\n"
       "/a/1/b = 2  system.kel.json:1:17\n"
       "/c = {}  system.kel.json:2:7\n"},
  };
  // Each case gets a fresh tree. The explanation must render as expected and also hold the same
  // document that compose builds.
  for (const ExplainCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    layOut(tree, c.files);
    ConsoleCapture console;
    // layOut places the case's files under S, the system folder explained here.
    Explanation explanation = explainSystem(tree / "S");
    EXPECT_EQ(explainedText(explanation), c.expected);
    EXPECT_EQ(compactJson(explanation.document), compactJson(buildSystemFromParts(tree / "S")));
  }
}

TEST(Explain, ColumnsCountCharactersNotBytes) {
  TempTree tree;
  layOut(tree, {{"system/a.json", "{\"é\": \"ñ\", \"k\": 1,\n  \"ä😀\": 5, \"s\": \"日本語\"}"}});
  ConsoleCapture console;
  EXPECT_EQ(explainedText(explainSystem(tree / "S")),
            "/a/é = \"ñ\"  system/a.json:1:7\n"
            "/a/k = 1  system/a.json:1:17\n"
            "/a/ä😀 = 5  system/a.json:2:9\n"
            "/a/s = \"日本語\"  system/a.json:2:17\n");
}

TEST(Explain, PointersSelectASubtreeOrNameNothing) {
  TempTree tree;
  layOut(tree, {{"system/system.kel.json",
                 R"({"a": {"x": 5}, "list": [1, 2], "s~/t": 3, "deep": {"k": [true]}})"},
                {"system/a.json", R"({"x": {"y": 1}})"}});
  ConsoleCapture console;
  Explanation explanation = explainSystem(tree / "S");
  EXPECT_EQ(explainedText(explanation, "/list/1"), "/list/1 = 2  system/system.kel.json:1:29\n");
  // In the pointer, the key s~/t is written with ~0 for ~ and ~1 for /.
  EXPECT_EQ(explainedText(explanation, "/s~0~1t"), "/s~0~1t = 3  system/system.kel.json:1:41\n");
  // The container at the pointer brings its replaced values; one above it does not.
  EXPECT_EQ(explainedText(explanation, "/a/x"),
            "/a/x/y = 1  system/a.json:1:13\n"
            "  was 5  system/system.kel.json:1:13 (at /a/x)\n");
  EXPECT_EQ(explainedText(explanation, "/deep"), "/deep/k/0 = true  system/system.kel.json:1:59\n");
  // Each of these names nothing. They are a missing key, an index past the end, an index with a
  // leading zero, the append token "-", no leading slash, a path through a number, and an empty
  // last key.
  for (const char* nothing :
       {"/nope", "/list/2", "/list/01", "/list/-", "list", "/a/x/y/z", "/a/"}) {
    SCOPED_TRACE(nothing);
    EXPECT_EQ(explainedText(explanation, nothing), "no value");
  }
}

TEST(Explain, ShortValuesAreCutToSixtyCharacters) {
  // 58 characters plus two quotes make exactly 60, so the text stays whole. 59 é make 61, so the
  // cut text keeps the opening quote, 58 é (116 bytes) and an ellipsis: 60 code points in all.
  std::string sixty(58, 'x');
  EXPECT_EQ(shortValueText(JsonValue(sixty)), "\"" + sixty + "\"");
  std::string longer;
  for (int i = 0; i < 59; ++i) longer += "é";
  std::string cut = shortValueText(JsonValue(longer));
  EXPECT_EQ(codePointCount(cut), 60u);
  EXPECT_EQ(cut, "\"" + longer.substr(0, 58 * 2) + "…");
}

TEST(Explain, DecodeErrorsAreThoseOfCompose) {
  TempTree tree;
  layOut(tree, {{"system/rules.json", "{\n  \"a\": 1,\n  \"b\" 2\n}\n"}});
  ConsoleCapture console;
  std::string composeError;
  try {
    buildSystemFromParts(tree / "S");
  } catch (const std::exception& error) {
    composeError = error.what();
  }
  ASSERT_FALSE(composeError.empty());
  try {
    explainSystem(tree / "S");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_EQ(error.what(), composeError);
  }
}

// Every leaf of a composed document, with its pointer, in document order.
void collectLeaves(const JsonValue& value, std::string pointer,
                   std::vector<std::pair<std::string, std::string>>& leaves) {
  // Replaces each ~ with ~0 and each / with ~1, character by character, so a key holding "~1" is
  // not read back as a slash.
  auto escaped = [](std::string_view name) {
    std::string token;
    for (char c : name) token += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    return token;
  };
  // Empty objects and arrays fall through to the else branch and count as leaves, as explain lists
  // them (/o = {}).
  if (value.is_object() && !value.get_object().empty()) {
    for (const auto& member : value.get_object()) {
      collectLeaves(member.value(), pointer + "/" + escaped(member.key()), leaves);
    }
  } else if (value.is_array() && !value.get_array().empty()) {
    for (std::size_t i = 0; i < value.get_array().size(); ++i) {
      collectLeaves(value.get_array()[i], pointer + "/" + std::to_string(i), leaves);
    }
  } else {
    leaves.emplace_back(pointer, compactJson(value));
  }
}

// The JSON token that starts at line:column (in code points) of `text`.
std::string tokenAt(const std::string& text, std::uint32_t line, std::uint32_t column) {
  std::size_t pos = 0;
  // Moves to the start of the wanted line, then steps one code point per column, skipping UTF-8
  // continuation bytes (10xxxxxx).
  for (std::uint32_t l = 1; l < line; ++l) pos = text.find('\n', pos) + 1;
  for (std::uint32_t c = 1; c < column; ++c) {
    ++pos;
    while ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  // A container is checked by its opening bracket only.
  if (text[pos] == '{' || text[pos] == '[') return std::string(1, text[pos]);
  std::size_t end = pos + 1;
  // A string runs to its closing quote, jumping over each escaped character. Any other token runs
  // to whitespace, a comma or a closing bracket.
  if (text[pos] == '"') {
    while (text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    ++end;
  } else {
    while (end < text.size() &&
           std::string_view(" \t\r\n,]}").find(text[end]) == std::string::npos) {
      ++end;
    }
  }
  return text.substr(pos, end - pos);
}

// What `kel explain` lists is what `kel compose` composes, and each value,
// replaced ones too, stands in its file where the explanation says. Returns
// how many replaced values were listed.
std::size_t expectLeavesOfTheComposedDocument(const std::filesystem::path& system) {
  ConsoleCapture console;
  std::vector<std::pair<std::string, std::string>> composed;
  collectLeaves(JsonValue(buildSystemFromParts(system)), "", composed);
  Explanation explanation = explainSystem(system);
  std::vector<std::pair<std::string, std::string>> explained;
  std::size_t checked = 0;
  std::size_t replaced = 0;
  auto expectToken = [&](const JsonValue& value, SourcePosition where) {
    if (where.line == 0) return;
    std::string token = tokenAt(TempTree::read(system / explanation.sources[where.source]),
                                where.line, where.column);
    if (value.is_object() || value.is_array()) {
      EXPECT_EQ(token, value.is_object() ? "{" : "[");
    } else {
      // Scalars are compared as compact JSON after decoding, not as raw text.
      EXPECT_EQ(compactJson(decodeJson(token)), compactJson(value));
    }
    ++checked;
  };
  forEachLeaf(explanation, "", [&](const ExplainedLeaf& leaf) {
    explained.emplace_back(std::string(leaf.pointer), compactJson(*leaf.value));
    expectToken(*leaf.value, leaf.where);
    for (const EarlierValue& earlier : leaf.earlier) {
      expectToken(earlier.replaced->value, earlier.replaced->where);
      ++replaced;
    }
  });
  // The pointers and values must match the composed document's, in the same order.
  EXPECT_EQ(explained, composed);
  // At least one position must have been checked, so the comparison of tokens is not empty.
  EXPECT_GT(checked, 0u);
  return replaced;
}

TEST(Explain, LeavesAreThoseOfTheComposedStarterPack) {
  // Both example systems of the starter pack in the source tree.
  for (const char* system : {"ember-realms", "clockwork-skies"}) {
    SCOPED_TRACE(system);
    expectLeavesOfTheComposedDocument(std::filesystem::path(KEL_SOURCE_DIR) /
                                      "examples/starter-pack" / system);
  }
}

// A parts tree drawn at random (fixed seed): nested folders, index files,
// .kel.json overlays, keyed stats, repeated keys and ids, kind clashes, nulls
// and non-ASCII text, laid out with varying whitespace.
class RandomParts {
 public:
  explicit RandomParts(unsigned seed) : random_(seed) {}

  // Writes two to five part files named from kNames; a third of them are .kel.json overlays. Names
  // repeat, so files can meet their overlays or be written twice. One folder in four gets an
  // index.json. Above depth 0, one to three subfolders follow, one level shallower.
  void write(const TempTree& tree, const std::string& folder, int depth) {
    int files = pick(2, 5);
    for (int f = 0; f < files; ++f) {
      std::string name = kNames[pick(0, 5)];
      tree.write(folder + "/" + name + (pick(0, 2) == 0 ? ".kel.json" : ".json"), value(2));
    }
    if (pick(0, 3) == 0) tree.write(folder + "/index.json", value(1));
    if (depth == 0) return;
    for (int s = 0, count = pick(1, 3); s < count; ++s) {
      write(tree, folder + "/" + kNames[pick(0, 5)], depth - 1);
    }
  }

 private:
  static constexpr const char* kNames[] = {"stats", "rules", "ä", "items", "resources", "x"};

  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  // Zero to two spaces or newlines, so tokens shift across columns and lines.
  std::string space() { return std::string(pick(0, 2), pick(0, 1) ? ' ' : '\n'); }

  // The default branch takes draws 4 and 5, so a quoted kNames string is twice as likely as each
  // other kind. Case 2 writes an escaped quote and é, so columns and escapes are exercised.
  std::string scalar() {
    switch (pick(0, 5)) {
      case 0:
        return std::to_string(pick(-5, 5));
      case 1:
        return pick(0, 1) ? "true" : "null";
      case 2:
        return "\"v\\\"" + std::to_string(pick(0, 3)) + "é\"";
      case 3:
        return std::to_string(pick(0, 9)) + ".5e1";
      default:
        return "\"" + std::string(kNames[pick(0, 5)]) + "\"";
    }
  }

  // depth bounds the nesting: at 0 only a scalar. Above it, kind 0 is a scalar, 1 an array and 2
  // or 3 an object. Half the array elements are objects with an id from 0 to 2, so keyed merges
  // meet repeated ids.
  std::string value(int depth) {
    int kind = depth == 0 ? 0 : pick(0, 3);
    if (kind == 0) return scalar();
    std::string text;
    int count = pick(0, 3);
    if (kind == 1) {
      text = "[";
      for (int i = 0; i < count; ++i) {
        text += (i ? "," : "") + space() +
                (pick(0, 1) ? "{\"id\": " + std::to_string(pick(0, 2)) +
                                  ", \"v\": " + value(depth - 1) + "}"
                            : value(depth - 1));
      }
      return text + space() + "]";
    }
    text = "{";
    for (int i = 0; i < count; ++i) {
      // Keys are drawn from kNames, so a key can repeat within one object.
      text += std::string(i ? "," : "") + space() + "\"" + kNames[pick(0, 5)] + "\":" + space() +
              value(depth - 1);
    }
    return text + space() + "}";
  }

  std::mt19937 random_;
};

TEST(Explain, LeavesAreThoseOfTheComposedDocumentOfGeneratedTrees) {
  std::size_t replaced = 0;
  // 25 fixed seeds, so any failure repeats with the same tree.
  for (unsigned seed = 1; seed <= 25; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempTree tree;
    RandomParts parts(seed);
    // The base file gives stats an id-keyed entry, items an object and x a null, so generated
    // parts clash and merge with them.
    tree.write("S/system/system.kel.json",
               R"({"stats": [{"id": 1, "v": 0}], "items": {"id": 2}, "x": null})");
    // Depth 2 writes folders down to two levels below system.
    parts.write(tree, "S/system", 2);
    replaced += expectLeavesOfTheComposedDocument(tree / "S");
  }
  EXPECT_GT(replaced, 100u);  // the trees do exercise the merge
}

}  // namespace
}  // namespace kel
