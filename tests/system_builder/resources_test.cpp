/*
 * Exercises the resource catalogue builder from its text helpers up to whole runs of
 * generateResourcesJson. The first tests are table-driven checks of snake-casing, package file
 * names, storable names, stem extraction and stat lookup. The ResourceCatalogue fixture builds an
 * instances folder in a temporary tree and runs generation into a separate target folder. It then
 * reads back three outputs: resources.json, its gzipped copy resources.kel, and one gzipped
 * package per resource under resources/. Entries are checked field by field, each package is
 * unzipped and compared with the pretty JSON of its source, and the captured console line gives
 * the bundled count.
 */
#include "base/console.h"
#include "base/file_io.h"
#include "base/json.h"
#include "base/name_endings.h"
#include "base/unicode_text.h"
#include "support/resource_catalogue_step.h"
#include "system_builder/composition/package_name.h"
#include "system_builder/composition/resource_fields_internal.h"
#include "system_builder/composition/snake_case.h"

#include "support/console_capture.h"
#include "support/gunzip.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kel {
namespace {

namespace fs = std::filesystem;

// Pairs an input with its expected output for the table-driven tests of toSnakeCase,
// storablePackageName and _stem.
struct TextCase {
  std::string input;
  std::string expected;
};

TEST(ToSnakeCase, JoinsWordsWithUnderscores) {
  // Every ASCII capital A-Z starts a word, even inside a run ("NPCName" gives "n_p_c_name").
  // Spaces, parentheses, quotes, dashes, brackets and slashes collapse into one underscore and are
  // trimmed from both ends, while '.', ':' and ',' pass through untouched.
  const std::vector<TextCase> cases = {
      {"Fire Ball", "fire_ball"},
      {"magicMissile", "magic_missile"},
      {"NPCName", "n_p_c_name"},
      {"(Rare) Sword-of-Doom", "rare_sword_of_doom"},
      {"Player's Handbook", "player_s_handbook"},
      {"Goblin.JSON", "goblin._j_s_o_n"},
      {"", ""},
      {"   ", ""},
      {"A", "a"},
      {"__a__b__", "a_b"},
      {"already_snake", "already_snake"},
      {"Level2Spell", "level2_spell"},
      {"a:b,c.d", "a:b,c.d"},
      {"x`y\"z[w]/v", "x_y_z_w_v"},
      {"tab\tline\nfeed\rvt\vff\f", "tab_line_feed_vt_ff"},
      // Whitespace beyond ASCII, as ECMAScript's \s has it.
      {"Fire\u00A0Ball", "fire_ball"},
      {"a\u1680b\u2000c\u200Ad", "a_b_c_d"},
      {"a\u2028b\u2029c\u202Fd", "a_b_c_d"},
      {"a\u205Fb\u3000c\uFEFFd", "a_b_c_d"},
      {"a\u200Bb\u180Ec", "a\u200Bb\u180Ec"},  // not whitespace
      // Only A-Z split words; other capitals are just lower-cased.
      {"\u00C9t\u00E9Fort", "\u00E9t\u00E9_fort"},
      {"x\u00C9A", "x\u00E9_a"},
      {"\u03A9Mega", "\u03C9_mega"},
      {"\u0130stanbul", "i\u0307stanbul"},
      {"\U0001F525 Fire", "\U0001F525_fire"},  // emoji kept
      {"A\xFF|B", "a\xFF|_b"},                 // invalid byte kept
  };
  // Streaming the input names the failing row, since the expected strings alone rarely identify
  // it.
  for (const auto& c : cases) EXPECT_EQ(toSnakeCase(c.input), c.expected) << c.input;
}

TEST(BuildFileName, JoinsTypeNameAndSource) {
  struct Case {
    std::string type, name, source, expected;
  };
  // Each part is snake-cased and the non-empty results are joined with one underscore. A part that
  // snake-cases to nothing ("  " or "_") leaves no extra separator, so ("spell", "", "PHB") gives
  // "spell_p_h_b".
  const std::vector<Case> cases = {
      {"spell", "Fire Ball", "Core Rules", "spell_fire_ball_core_rules"},
      {"resource", "Goblin", "", "resource_goblin"},
      {"resource", "", "  ", "resource"},
      {"Magic Item", "Bag of Holding", "DMG (2014)", "magic_item_bag_of_holding_d_m_g_2014"},
      {"", "Goblin", "", "goblin"},
      {"", "", "PHB", "p_h_b"},
      {"", "", "", ""},
      {"spell", "", "PHB", "spell_p_h_b"},
      {"_spell_", "_Fire_", "_", "spell_fire"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buildFileName(c.type, c.name, c.source), c.expected)
        << c.type << " | " << c.name << " | " << c.source;
  }
}

// Up to 251 bytes (NAME_MAX less ".kel"), whatever the target's file
// system would take.
TEST(StorablePackageName, KeepsNamesTheFileSystemStoresAsWritten) {
  // The UTF-8 encoding of U+FFFD, which is valid UTF-8 and so must survive unchanged.
  const std::string fffd = "\xEF\xBF\xBD";
  const std::string longest(251, 'x');
  EXPECT_EQ(kLongestPackageName, longest.size());
  // Kept as written: empty, plain ASCII, valid multibyte UTF-8, a backslash (only '/' and NUL are
  // refused) and a name of exactly the longest length.
  for (const std::string& name : std::vector<std::string>{
           "", "spell_fire_ball_core_rules", "r" + fffd, "caf\xC3\xA9", "a\\b", longest}) {
    EXPECT_EQ(storablePackageName(name), name) << name;
    EXPECT_TRUE(isStorablePackageName(name)) << name;
  }
  // Each name breaks exactly one rule: one byte too long, a slash, an embedded NUL (the length
  // argument keeps the NUL in the string) or a byte that is not UTF-8.
  for (const std::string& name :
       std::vector<std::string>{std::string(252, 'x'), "a/b", std::string("a\0b", 3), "r\xFF"}) {
    EXPECT_NE(storablePackageName(name), name) << name;
    EXPECT_FALSE(isStorablePackageName(name)) << name;
  }
}

TEST(StorablePackageName, ReplacesWhatTheFileSystemCannotStore) {
  // NUL and '/' behave like word separators: a run of them becomes one underscore and they vanish
  // at either end ("/" alone gives ""). An invalid byte becomes U+FFFD instead.
  const std::vector<TextCase> cases = {
      {std::string("resource_r1.kel\0x", 17), "resource_r1.kel_x"},
      {std::string("resource_\0r1", 12), "resource_r1"},
      {std::string("a\0\0b\0", 6), "a_b"},
      {"resource_a/b", "resource_a_b"},
      {"/", ""},
      {"resource_\xFF", "resource_\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(storablePackageName(c.input), c.expected) << c.input;
}

// A name too long for the file system is cut to fit, with a hash of the whole
// name that tells apart long names sharing their start.
TEST(StorablePackageName, ShortensLongNamesKeepingThemApart) {
  // The 300-byte shared start is longer than the limit, so "_one" and "_two" differ only in the
  // part that gets cut away.
  const std::string start(300, 'a');
  const std::string euro = "\xE2\x82\xAC";
  std::string euros;
  while (euros.size() < 400) euros += euro;
  const std::vector<std::string> names = {start + "_one", start + "_two",
                                          std::string(kLongestPackageName + 1, 'x'), euros,
                                          std::string(2000, 'b')};
  std::set<std::string> shortened;
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 20));
    const std::string result = storablePackageName(name);
    EXPECT_LE(result.size(), kLongestPackageName);
    // A UTF-8 character is at most 4 bytes, so stepping back to its start loses at most 3 bytes
    // below the limit.
    EXPECT_GE(result.size() + 3, kLongestPackageName);  // cut at a character boundary
    EXPECT_TRUE(isValidUtf8(result));
    ASSERT_GT(result.size(), 17u);
    // Layout of a cut name: an unchanged prefix of the input, then '-', then 16 bytes derived from
    // the whole name. At 251 bytes that is 234 prefix bytes plus 17.
    EXPECT_EQ(result[result.size() - 17], '-');
    EXPECT_EQ(name.substr(0, result.size() - 17), result.substr(0, result.size() - 17));
    // The result depends only on the name, so generating twice writes to the same file.
    EXPECT_EQ(storablePackageName(name), result) << "the same name, the same file";
    shortened.insert(result);
  }
  // No two of the five names collapse into the same shortened name.
  EXPECT_EQ(shortened.size(), names.size());
}

TEST(Stem, DropsJsonExtensionsRespectingCase) {
  // Only lower-case ".json" and ".kel.json" are removed, and ".kel" only in front of ".json".
  // Folder parts are dropped, so "a/b/c.json" gives "c".
  const std::vector<TextCase> cases = {
      {"fire_ball.kel.json", "fire_ball"},
      {"goblin.json", "goblin"},
      {"GOBLIN.JSON", "GOBLIN.JSON"},
      {"x.KEL.json", "x.KEL"},
      {"x.kel.JSON", "x.kel.JSON"},
      {"notes.txt", "notes.txt"},
      {".json", ""},
      {".kel.json", ""},
      {"a/b/c.json", "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(_stem(c.input), c.expected) << c.input;
}

TEST(StatString, FindsStatsInObjectsAndArrays) {
  struct Case {
    const char* label;
    const char* stats;
    const char* key;
    std::optional<std::string> expected;
  };
  // For an object, the member is returned, unwrapped when it is an object with "value". For an
  // array, the first object whose "id" equals the key supplies its "value", or the whole element
  // when that value is absent or null. Other values are rendered as text and scalars yield
  // nullopt.
  const std::vector<Case> cases = {
      {"object member", R"({"name": "Orc"})", "name", "Orc"},
      {"object member with value", R"({"source": {"value": "Core"}})", "source", "Core"},
      {"object member missing", R"({"name": "Orc"})", "id", std::nullopt},
      {"object member null", R"({"name": null})", "name", std::nullopt},
      {"array match", R"([{"id": "name", "value": "Orc"}])", "name", "Orc"},
      {"first match wins", R"([{"id": "name", "value": "A"}, {"id": "name", "value": "B"}])",
       "name", "A"},
      {"non-objects ignored", R"(["name", 3, null, [1], {"id": "name", "value": 2.0}])", "name",
       "2.0"},
      {"no match", R"([{"id": "hp", "value": 7}])", "name", std::nullopt},
      {"stat without value stands for itself", R"([{"id": "name", "label": "X"}])", "name",
       "{id: name, label: X}"},
      {"null value stands for itself", R"([{"id": "name", "value": null}])", "name",
       "{id: name, value: null}"},
      {"value of any kind", R"([{"id": "name", "value": [1, "a"]}])", "name", "[1, a]"},
      {"string node", R"("name")", "name", std::nullopt},
      {"number node", "7", "name", std::nullopt},
      {"null node", "null", "name", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statString(decodeJson(c.stats), c.key), c.expected) << c.label;
  }
}

TEST(StatNode, PointsIntoTheStatsNode) {
  const JsonValue stats = decodeJson(R"([1, {"id": "name", "value": "A"}])");
  // statNode returns a pointer into the given node rather than a copy, so it stays usable only
  // while stats lives.
  EXPECT_EQ(statNode(stats, "name"), &stats.as_array()[1]);
  EXPECT_EQ(statNode(stats, "source"), nullptr);
}

// --- generateResourcesJson ---------------------------------------------------

// "YYYY-MM-DDTHH:MM:SS.mmm", then "uuu" only when the microseconds are not 0.
bool isLocalIsoTime(const std::string& text) {
  // Only the 26-character form needs the full shape; a 23-character text is compared against its
  // prefix.
  const std::string shape = "dddd-dd-ddTdd:dd:dd.dddddd";
  // A 26-character time ending in "000" is refused, so a zero microsecond part must be written in
  // the short 23-character form (".345000" fails, ".345" passes).
  if (text.size() != 23 && !(text.size() == 26 && !text.ends_with("000"))) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A 'd' in the shape needs a digit, and any other position must match the shape character
    // exactly.
    if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// A system with an instances folder and a target folder in a fresh temporary
// folder; console lines are captured.
class ResourceCatalogue : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tree_.root();
    // Only the instances folder is created. The target stays absent, so generation must make the
    // target folder itself.
    instances_ = root_ / "sys" / "resource_instances";
    target_ = root_ / "out" / "sys";
    fs::create_directories(instances_);
  }

  void write(const fs::path& file, const std::string& text) {
    // TempTree takes paths relative to its root, so absolute fixture paths are converted before
    // writing.
    tree_.write(file.lexically_relative(root_).string(), text);
  }
  void addResource(const std::string& name, const std::string& text) {
    write(instances_ / name, text);
  }
  std::string read(const fs::path& file) { return readFileBytes(file); }

  void generate() { generateResourcesJson(instances_, target_); }

  JsonArray catalogueEntries() {
    // Decodes the catalogue from disk on each call, so it reflects the latest generate().
    const JsonValue catalogue = decodeJson(read(target_ / "resources.json"));
    return catalogue.at("resources").as_array();
  }

  // The package's content must be the pretty text of the resource file.
  void expectPackageOf(const std::string& entryPath, const std::string& resourceText) {
    const std::string package = read(target_ / entryPath);
    // A gzip header is 10 bytes. Its first four bytes are the magic 1F 8B, method 8 (deflate) and
    // zero flags.
    ASSERT_GE(package.size(), 10u) << entryPath;
    EXPECT_EQ(package.substr(0, 4), std::string("\x1F\x8B\x08\x00", 4));
    // Packages hold the re-serialised pretty JSON, not the source bytes, so whitespace in the
    // resource file does not carry over.
    EXPECT_EQ(test::gunzip(package), prettyJson(decodeJson(resourceText))) << entryPath;
  }

  test::TempTree tree_;
  fs::path root_;
  fs::path instances_;
  fs::path target_;
  test::ConsoleCapture console_;
  // A reference into the capture, so it sees clear() and new lines. It must follow console_ so
  // that it binds after console_ is built.
  const std::vector<std::string>& lines_ = console_.lines();
};

TEST_F(ResourceCatalogue, CompleteResourceFromItsStats) {
  const std::string text = R"({"resource_id": "spell", "stats": [
    {"id": "name", "value": "Fire Ball"}, {"id": "source", "value": "Core Rules"}]})";
  addResource("fire_ball.kel.json", text);
  generate();

  const JsonArray entries = catalogueEntries();
  ASSERT_EQ(entries.size(), 1u);
  const JsonObject& entry = entries[0].as_object();
  // Exactly four members, checked in this order: id, name, path and updated_at.
  ASSERT_EQ(entry.size(), 4u);
  const std::vector<std::string> keys = {"id", "name", "path", "updated_at"};
  std::size_t i = 0;
  for (const auto& member : entry) EXPECT_EQ(std::string(member.key()), keys[i++]);
  // With no "id" member or stat, the id falls back to the file stem; the name and source come from
  // the stats and the type from "resource_id".
  EXPECT_EQ(entry.at("id"), "fire_ball");
  EXPECT_EQ(entry.at("name"), "Fire Ball");
  EXPECT_EQ(entry.at("path"), "resources/spell_fire_ball_core_rules.kel");
  EXPECT_TRUE(isLocalIsoTime(std::string(entry.at("updated_at").as_string())));
  expectPackageOf("resources/spell_fire_ball_core_rules.kel", text);

  const std::string catalogueText = read(target_ / "resources.json");
  // resources.kel is the gzip of the exact catalogue text on disk.
  EXPECT_EQ(test::gunzip(read(target_ / "resources.kel")), catalogueText);
  EXPECT_EQ(lines_, std::vector<std::string>{"[builder] resources bundled: 1"});
}

TEST_F(ResourceCatalogue, EntryFieldsFromMembersStatsAndFileName) {
  struct Case {
    const char* label;
    const char* file;
    const char* text;
    const char* id;
    const char* name;
    const char* path;
    // Rows with nullptr only check that the value has the local ISO time shape.
    const char* updatedAt;  // nullptr: the time of processing
  };
  const std::vector<Case> cases = {
      {"upper-case extension keeps its stem", "GOBLIN.JSON", "{}", "g_o_b_l_i_n._j_s_o_n",
       "GOBLIN.JSON", "resources/resource_g_o_b_l_i_n._j_s_o_n.kel", nullptr},
      {"stats without a match fall back", "goblin.json",
       R"({"stats": [{"id": "hp", "value": 7}, "name", 3]})", "goblin", "goblin",
       "resources/resource_goblin.kel", nullptr},
      {"stat without value stands for itself", "x.json",
       R"({"stats": [{"id": "name", "label": "X"}]})", "x", "{id: name, label: X}",
       "resources/resource_{id:_name,_label:_x}.kel", nullptr},
      {"integer id", "a.json", R"({"id": 7, "name": "A"})", "7", "A", "resources/resource_a.kel",
       nullptr},
      {"float id", "a.json", R"({"id": 7.0, "name": "A"})", "7.0", "A", "resources/resource_a.kel",
       nullptr},
      {"boolean id", "a.json", R"({"id": true, "name": "A"})", "true", "A",
       "resources/resource_a.kel", nullptr},
      {"id is not unwrapped", "a.json", R"({"id": {"value": 1}, "name": "A"})", "{value: 1}", "A",
       "resources/resource_a.kel", nullptr},
      {"source object is unwrapped", "a.json",
       R"({"name": "A", "source": {"value": "Core Rules"}})", "a", "A",
       "resources/resource_a_core_rules.kel", nullptr},
      {"name object is not", "a.json", R"({"name": {"value": "Core Rules"}})", "a",
       "{value: Core Rules}", "resources/resource_{value:_core_rules}.kel", nullptr},
      {"title stands in for name", "a.json", R"({"title": "Big Orc"})", "a", "Big Orc",
       "resources/resource_big_orc.kel", nullptr},
      {"null members are absent", "b.json",
       R"({"id": null, "name": null, "title": "T", "resource_id": null, "source": null, "updated_at": null})",
       "b", "T", "resources/resource_t.kel", nullptr},
      {"members win over stats", "a.json",
       R"({"id": "i", "name": "N", "source": "S", "updated_at": "U",
           "stats": {"id": "x", "name": "x", "source": "x", "updated_at": "x"}})",
       "i", "N", "resources/resource_n_s.kel", "U"},
      {"object stats and unwrapped change time", "a.json",
       R"({"stats": {"name": "Orc", "source": {"value": "PHB"}, "updated_at": {"value": "2024-01-02"}}})",
       "a", "Orc", "resources/resource_orc_p_h_b.kel", "2024-01-02"},
      {"change time member unwrapped", "a.json",
       R"({"name": "A", "updated_at": {"value": 20240102}})", "a", "A", "resources/resource_a.kel",
       "20240102"},
      {"empty type, name and source", "e.json", R"({"resource_id": "", "name": "", "source": ""})",
       "e", "", "resources/.kel", nullptr},
      {"type only", "e.json", R"({"resource_id": "NPC", "name": ""})", "e", "",
       "resources/n_p_c.kel", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row starts from an empty tree; writing the resource recreates the instances folder.
    fs::remove_all(root_);
    console_.clear();
    addResource(c.file, c.text);
    generate();

    const JsonArray entries = catalogueEntries();
    ASSERT_EQ(entries.size(), 1u);
    const JsonObject& entry = entries[0].as_object();
    EXPECT_EQ(entry.at("id"), c.id);
    EXPECT_EQ(entry.at("name"), c.name);
    EXPECT_EQ(entry.at("path"), c.path);
    const std::string updatedAt(entry.at("updated_at").as_string());
    if (c.updatedAt != nullptr) {
      EXPECT_EQ(updatedAt, c.updatedAt);
    } else {
      EXPECT_TRUE(isLocalIsoTime(updatedAt)) << updatedAt;
    }
    // The entry path is relative to the target folder, so it can also be used to locate the
    // package.
    expectPackageOf(c.path, c.text);
    EXPECT_EQ(lines_, std::vector<std::string>{"[builder] resources bundled: 1"});
  }
}

TEST_F(ResourceCatalogue, OnlyJsonFilesAreResources) {
  // "b.Kel.Json" is accepted, so the extension test ignores letter case, unlike _stem. The id
  // still comes from the member.
  addResource("a.json", R"({"id": "a"})");
  addResource("b.Kel.Json", R"({"id": "b"})");
  addResource("notes.txt", R"({"id": "txt"})");
  addResource("json", R"({"id": "bare"})");
  // A directory named like a JSON file is skipped, and files inside subfolders are not read.
  write(instances_ / "folder.json" / "inner.json", R"({"id": "inner"})");
  write(root_ / "elsewhere" / "linked.txt", R"({"id": "linked"})");
  // A link counts by its own name even when its target is a .txt file. A dangling link is skipped
  // without error.
  fs::create_symlink(root_ / "elsewhere" / "linked.txt", instances_ / "link.json");
  fs::create_symlink(root_ / "missing.json", instances_ / "dangling.json");
  generate();

  std::vector<std::string> ids;
  for (const auto& entry : catalogueEntries()) ids.emplace_back(entry.at("id").as_string());
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "linked"}));
  EXPECT_EQ(lines_, std::vector<std::string>{"[builder] resources bundled: 3"});
}

TEST_F(ResourceCatalogue, SamePackageNameSharesOneFileAndKeepsBothEntries) {
  // Both resources snake-case to the same package name, and neither has a type or source, giving
  // "resource_orc".
  addResource("first.json", R"({"id": "first", "name": "Orc"})");
  addResource("second.json", R"({"id": "second", "name": "Orc"})");
  generate();

  const JsonArray entries = catalogueEntries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].at("path"), "resources/resource_orc.kel");
  EXPECT_EQ(entries[1].at("path"), "resources/resource_orc.kel");
  // The file processed last (last in the catalogue) owns the package.
  const std::string last(entries[1].at("id").as_string());
  expectPackageOf("resources/resource_orc.kel", read(instances_ / (last + ".json")));
}

// The catalogue names exactly the files on disk: entries share a file only
// when they share the package name, and every file holds the last resource
// that names it. Names with NUL, "/", bytes that are not UTF-8, letter-case
// variants and long names with a common start are all in one folder here.
TEST_F(ResourceCatalogue, EntriesNameTheSameFileOnlyWhenTheyShareThePackageName) {
  const std::string longStart(300, 'l');
  struct Resource {
    const char* file;
    const char* id;
    std::string members;  // besides "id"
  };
  // Each row tests how package names collide or separate. The last two file names are not UTF-8;
  // with no name, they fall back to their stems.
  const std::vector<Resource> resources = {
      {"r1.json", "r1", R"("name": "r1")"},
      {"nul.json", "nul", R"("name": "r1.kel\u0000x")"},
      {"nul_front.json", "nul_front", R"("name": "\u0000r1")"},
      {"slash.json", "slash", R"("name": "r1/x", "resource_id": "a/b")"},
      {"upper.json", "upper", R"("name": "R1")"},
      {"long1.json", "long1", R"("name": ")" + longStart + R"(1")"},
      {"long2.json", "long2", R"("name": ")" + longStart + R"(2")"},
      {"dash.json", "dash", R"("name": "x-0123456789abcdef")"},
      {"\xFF.json", "ff", R"("resource_id": "raw")"},
      {"\xFE.json", "fe", R"("resource_id": "raw")"},
  };
  std::map<std::string, std::string> textOfId;
  for (const Resource& resource : resources) {
    const std::string text =
        R"({"id": ")" + std::string(resource.id) + R"(", )" + resource.members + "}";
    addResource(resource.file, text);
    textOfId[resource.id] = text;
  }
  generate();

  // Listing order decides which resource owns a shared file: the last one.
  std::map<std::string, std::string> lastTextOfPath;
  // Later entries overwrite earlier ones, so each path ends mapped to the text of the last entry
  // naming it.
  for (const auto& entry : catalogueEntries()) {
    lastTextOfPath[std::string(entry.at("path").as_string())] =
        textOfId.at(std::string(entry.at("id").as_string()));
  }
  std::set<std::string> onDisk;
  for (const auto& file : fs::directory_iterator(target_ / "resources")) {
    onDisk.insert("resources/" + file.path().filename().string());
    EXPECT_LE(file.path().filename().string().size(), kLongestOutputFileName);
  }
  std::set<std::string> named;
  for (const auto& [path, text] : lastTextOfPath) {
    named.insert(path);
    expectPackageOf(path, text);
  }
  // Every file on disk is named by some entry and every named file exists.
  EXPECT_EQ(named, onDisk);
  // r1, R1 and "\0r1" share a package name; "r1.kel\0x" no longer cuts into
  // it; the two long names keep apart; \xFF and \xFE both read U+FFFD.
  std::set<std::string> shortNames;
  std::set<std::string> cutNames;
  // Only hash-cut names contain '-'. The "dash" row snake-cases its '-' to '_', so a name shaped
  // like a hash suffix is not mistaken for a cut one.
  for (const std::string& path : named) {
    (path.find('-') == std::string::npos ? shortNames : cutNames).insert(path);
  }
  EXPECT_EQ(shortNames, (std::set<std::string>{
                            "resources/resource_r1.kel", "resources/resource_r1.kel_x.kel",
                            "resources/a_b_r1_x.kel", "resources/resource_x_0123456789abcdef.kel",
                            "resources/raw_\xEF\xBF\xBD.kel"}));
  EXPECT_EQ(cutNames.size(), 2u);
  for (const std::string& path : cutNames) {
    // rfind at position 0 tests for a prefix: both cut names keep at least 150 bytes of their
    // shared start.
    EXPECT_EQ(path.rfind("resources/resource_" + std::string(150, 'l'), 0), 0u) << path;
  }
}

TEST_F(ResourceCatalogue, EachFileGetsTheTimeItIsProcessedAt) {
  // Enough content that packing one file takes a measurable time.
  std::string stats = "[";
  // 5000 stats make each package large enough for two processing times to differ.
  for (int i = 0; i < 5000; ++i)
    stats += R"({"id": "s)" + std::to_string(i) + R"(", "value": )" + std::to_string(i) + "},";
  stats += "{}]";
  addResource("one.json", R"({"stats": )" + stats + "}");
  addResource("two.json", R"({"stats": )" + stats + "}");
  generate();

  const JsonArray entries = catalogueEntries();
  ASSERT_EQ(entries.size(), 2u);
  const std::string first(entries[0].at("updated_at").as_string());
  const std::string second(entries[1].at("updated_at").as_string());
  EXPECT_TRUE(isLocalIsoTime(first)) << first;
  EXPECT_TRUE(isLocalIsoTime(second)) << second;
  // Timestamps are taken per file as it is processed, not once per run.
  EXPECT_NE(first, second);
}

TEST_F(ResourceCatalogue, EmptyFolderGivesEmptyCatalogueAndNoPackageFolder) {
  write(instances_ / "readme.md", "not a resource");
  generate();

  // Even an empty catalogue is pretty-printed with two-space indent.
  EXPECT_EQ(read(target_ / "resources.json"), "{\n  \"resources\": []\n}");
  EXPECT_EQ(test::gunzip(read(target_ / "resources.kel")), "{\n  \"resources\": []\n}");
  // The resources folder is only created when at least one package is written.
  EXPECT_FALSE(fs::exists(target_ / "resources"));
  EXPECT_EQ(lines_, std::vector<std::string>{"[builder] resources bundled: 0"});
}

TEST_F(ResourceCatalogue, BadResourceFileStopsBeforeTheCatalogue) {
  struct Case {
    const char* label;
    std::string text;
    bool decodeError;
  };
  // Valid JSON that is not an object raises runtime_error; text that does not decode raises
  // JsonDecodeError.
  const std::vector<Case> cases = {
      {"array", "[1, 2]", false}, {"string", R"("text")", false},
      {"null", "null", false},    {"broken JSON", R"({"name": )", true},
      {"empty file", "", true},   {"invalid UTF-8", "{\"name\": \"\xFF\"}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(root_);
    console_.clear();
    // Old outputs are planted first. They must be unchanged afterwards, so every file is read and
    // checked before anything is written.
    write(target_ / "resources.json", "old catalogue");
    write(target_ / "resources.kel", "old package");
    addResource("bad.json", c.text);
    const std::string badPath = (instances_ / "bad.json").string();

    try {
      generate();
      ADD_FAILURE() << "no error";
    } catch (const JsonDecodeError& error) {
      EXPECT_TRUE(c.decodeError) << error.what();
      EXPECT_EQ(error.source(), badPath);
    } catch (const std::runtime_error& error) {
      EXPECT_FALSE(c.decodeError) << error.what();
      // The message begins with the offending path so the bad file can be found.
      EXPECT_EQ(std::string(error.what()), badPath + ": a resource file must hold a JSON object");
    }
    EXPECT_EQ(read(target_ / "resources.json"), "old catalogue");
    EXPECT_EQ(read(target_ / "resources.kel"), "old package");
    // Nothing is printed when the run fails.
    EXPECT_TRUE(lines_.empty());
  }
}

TEST_F(ResourceCatalogue, MissingInstancesFolderIsAnError) {
  fs::remove_all(instances_);
  // The missing folder surfaces as a filesystem_error and no catalogue is written.
  EXPECT_THROW(generate(), fs::filesystem_error);
  EXPECT_FALSE(fs::exists(target_ / "resources.json"));
}

}  // namespace
}  // namespace kel
