/*
 * Runs generateAllFiles end to end on fresh temporary trees and checks what lands in the target
 * folder and on the console: the catalogue systems.json and its gzipped systems.kel, each system's
 * composed document and package, and the resource packages with their listing and tar archive. The
 * helpers below only read the target back; each test makes its own TempTree and starts a
 * ConsoleCapture before the build it checks, so the lines it counts come from that build alone.
 * The cases cover empty input, catalogue entries, skipped systems, resource folders, a failing
 * build, a missing input folder, looping links, names that are not UTF-8 and targets placed inside
 * the input.
 */
#include "system_builder/engine/build.h"

#include "base/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive_test_support.h"
#include "base/file_io.h"
#include "support/console_capture.h"
#include "support/temp_tree.h"

namespace kel {
namespace {

using test::ConsoleCapture;
using test::TempTree;

// The catalogue text exactly as the build wrote it into T.
std::string systemsJson(const TempTree& tree) {
  return TempTree::read(tree / "T/systems.json");
}

JsonValue systemsCatalogue(const TempTree& tree) {
  return decodeJson(systemsJson(tree));
}

// Sub-folders of `folder` in the order the file system lists them.
std::vector<std::string> listingOrder(const std::filesystem::path& folder) {
  // The build takes systems in this order, and the error test needs to know which system comes
  // second.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(Build, EmptyInputWritesAnEmptyCatalogue) {
  TempTree tree;
  tree.mkdir("in");
  // A loose file beside the systems is no system folder, so the catalogue stays empty.
  tree.write("in/loose.json", "{\"id\": \"ignored\"}");
  ConsoleCapture console;
  generateAllFiles(tree / "in", tree / "T", true);
  // Exact text with two-space indentation; systems.kel must gunzip to the same text.
  EXPECT_EQ(systemsJson(tree), "{\n  \"systems\": []\n}");
  EXPECT_EQ(test::gunzip(TempTree::read(tree / "T/systems.kel")), systemsJson(tree));
  // With no systems the final line lists nothing after the colon.
  EXPECT_EQ(console.lines(), std::vector<std::string>{"[builder] Systems compiled: "});
}

struct EntryCase {
  const char* name;
  const char* document;
  bool isDev;
  const char* entry;  // compact JSON of the catalogue entry of system "S"
};

TEST(Build, SystemEntries) {
  // A numeric id becomes text, a dev build lists version "dev", a release keeps its version or
  // lists null, and a non-text name is flattened to text; path is the system's folder name.
  const EntryCase cases[] = {
      {"numeric id is listed as text, missing members as null", R"({"id": 7, "name": "Seven"})",
       true,
       R"({"id":"7","name":"Seven","abbreviation":null,"version":"dev","min_app_version":null,"path":"S"})"},
      {"dev build lists version dev",
       R"({"id": "a", "name": "A", "version": "3.1", "abbreviation": "AB"})", true,
       R"({"id":"a","name":"A","abbreviation":"AB","version":"dev","min_app_version":null,"path":"S"})"},
      {"release keeps the version",
       R"({"id": "a", "name": "A", "version": "3.1", "min_app_version": 2})", false,
       R"({"id":"a","name":"A","abbreviation":null,"version":"3.1","min_app_version":2,"path":"S"})"},
      {"release without version lists null", R"({"id": "a", "name": {"en": "A"}})", false,
       R"({"id":"a","name":"{en: A}","abbreviation":null,"version":null,"min_app_version":null,"path":"S"})"},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    // The document sits directly in the system folder, with no system/ sub-folder of parts.
    tree.write("in/S/system.kel.json", c.document);
    ConsoleCapture console;
    generateAllFiles(tree / "in", tree / "T", c.isDev);
    JsonValue catalogue = systemsCatalogue(tree);
    const JsonArray& systems = catalogue.at("systems").get_array();
    ASSERT_EQ(systems.size(), 1u);
    EXPECT_EQ(compactJson(systems[0]), c.entry);
    // The composed document keeps the values unchanged.
    EXPECT_EQ(TempTree::read(tree / "T/S/system.composed.json"),
              prettyJson(decodeJson(c.document)));
    // The system's package is the gzipped composed document.
    EXPECT_EQ(test::gunzip(TempTree::read(tree / "T/S/system.kel")),
              prettyJson(decodeJson(c.document)));
  }
}

TEST(Build, SkippedSystemsAndSharedIds) {
  TempTree tree;
  // "empty" has a parts folder with no JSON and "noname" an empty name; both are skipped, while
  // two systems sharing an id are both listed.
  tree.write("in/empty/system/notes.txt", "nothing");
  tree.write("in/noname/system/system.kel.json", R"({"id": "x", "name": ""})");
  tree.write("in/one/system.kel.json", R"({"id": "same", "name": "One"})");
  tree.write("in/two/system.kel.json", R"({"id": "same", "name": "Two"})");
  ConsoleCapture console;
  generateAllFiles(tree / "in", tree / "T", true);

  std::vector<std::string> paths;
  JsonValue catalogue = systemsCatalogue(tree);
  for (const JsonValue& entry : catalogue.at("systems").get_array()) {
    EXPECT_EQ(entry.at("id"), "same");
    paths.emplace_back(entry.at("path").get_string());
  }
  // Sorted, because catalogue order follows the listing order, which the file system decides.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(std::filesystem::exists(tree / "T/empty"));
  EXPECT_FALSE(std::filesystem::exists(tree / "T/noname"));

  const auto& lines = console.lines();
  std::string root = tree.root().string();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[builder] No system data found in '" + root + "/in/empty'. Skipping."),
            lines.end());
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "[builder][WARN] Missing 'id' or 'name' in " + root + "/in/noname; skipping."),
      lines.end());
  // Ids are joined by ", " in the final line, duplicates included.
  EXPECT_EQ(lines.back(), "[builder] Systems compiled: same, same");
}

TEST(Build, ResourceFoldersAndArchives) {
  TempTree tree;
  // "both" has both folders and only resource_instances is used; "nojson" has the folder with no
  // JSON; "none" has neither.
  tree.write("in/both/system.kel.json", R"({"id": "b", "name": "B"})");
  tree.write("in/both/resource_instances/r.json", R"({"id": "r", "name": "R"})");
  tree.write("in/both/resources/old.json", R"({"id": "old", "name": "Old"})");
  tree.write("in/nojson/system.kel.json", R"({"id": "n", "name": "N"})");
  tree.write("in/nojson/resource_instances/readme.txt", "no resources yet");
  tree.write("in/none/system.kel.json", R"({"id": "z", "name": "Z"})");
  ConsoleCapture console;
  generateAllFiles(tree / "in", tree / "T", true);

  std::string root = tree.root().string();
  const auto& lines = console.lines();
  auto count = [&](const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  };
  EXPECT_EQ(
      count("[builder] Using resource instances dir: " + root + "/in/both/resource_instances"), 1);
  EXPECT_EQ(
      count("[builder] Using resource instances dir: " + root + "/in/nojson/resource_instances"),
      1);
  EXPECT_EQ(
      count("[builder] No resource instances folder found (looked for 'resource_instances/' then "
            "'resources/')."),
      1);
  // No line mentions the legacy folder, though "both" has one too.
  for (const std::string& line : lines) EXPECT_EQ(line.find("LEGACY"), std::string::npos);

  // Only r from resource_instances is packaged; old.json under resources/ is ignored.
  EXPECT_TRUE(std::filesystem::exists(tree / "T/both/resources/resource_r.kel"));
  EXPECT_FALSE(std::filesystem::exists(tree / "T/both/resources/resource_old.kel"));
  std::vector<test::TarEntry> archive =
      test::readTar(test::gunzip(TempTree::read(tree / "T/both/resources.kel.gzip")));
  ASSERT_EQ(archive.size(), 2u);
  // The archive holds the folder entry first, then the package.
  EXPECT_EQ(archive[0].name, "resources/");
  EXPECT_EQ(archive[1].name, "resources/resource_r.kel");

  // An instances folder with no JSON still gives a resources.json, but no package folder or
  // archive.
  EXPECT_TRUE(std::filesystem::exists(tree / "T/nojson/resources.json"));
  EXPECT_FALSE(std::filesystem::exists(tree / "T/nojson/resources"));
  EXPECT_FALSE(std::filesystem::exists(tree / "T/nojson/resources.kel.gzip"));
  EXPECT_FALSE(std::filesystem::exists(tree / "T/none/resources.json"));
  EXPECT_EQ(systemsCatalogue(tree).at("systems").get_array().size(), 3u);
}

TEST(Build, FirstErrorEndsTheBuildAndKeepsThePreviousCatalogue) {
  TempTree tree;
  // A first build of three systems succeeds and leaves the catalogue the failure must keep.
  for (const char* name : {"a", "b", "c"}) {
    tree.write(std::string("in/") + name + "/system/system.kel.json",
               std::string(R"({"id": ")") + name + R"(", "name": "N"})");
  }
  generateAllFiles(tree / "in", tree / "T", true);
  const std::string previous = systemsJson(tree);
  const std::string previousPackage = TempTree::read(tree / "T/systems.kel");

  std::vector<std::string> order = listingOrder(tree / "in");
  ASSERT_EQ(order.size(), 3u);
  // Each system's outputs are removed, so what exists afterwards comes from the failing build.
  for (const std::string& name : order) std::filesystem::remove_all(tree / "T" / name);
  tree.write("in/" + order[1] + "/system/broken.json", "{\n  \"a\": 1\n  \"b\": 2\n}");

  ConsoleCapture console;
  try {
    generateAllFiles(tree / "in", tree / "T", true);
    FAIL() << "the build did not fail";
  } catch (const JsonDecodeError& error) {
    // The message gives the file path, line and column, then the reason.
    EXPECT_EQ(std::string(error.what()), (tree / "in" / order[1] / "system/broken.json").string() +
                                             ":3:3: expected ',' or '}' after an object member");
  }
  // Systems before the broken one are built, later ones never reached, and both catalogue files
  // stay byte for byte.
  EXPECT_TRUE(std::filesystem::exists(tree / "T" / order[0] / "system.kel"));
  EXPECT_FALSE(std::filesystem::exists(tree / "T" / order[2]));
  EXPECT_EQ(systemsJson(tree), previous);
  EXPECT_EQ(TempTree::read(tree / "T/systems.kel"), previousPackage);
  // A failed build never prints the summary line.
  for (const std::string& line : console.lines())
    EXPECT_EQ(line.find("Systems compiled"), std::string::npos);
}

TEST(Build, MissingInputFolderFails) {
  TempTree tree;
  // A missing input folder throws before anything reaches the target.
  EXPECT_THROW(generateAllFiles(tree / "missing", tree / "T", true),
               std::filesystem::filesystem_error);
  EXPECT_FALSE(std::filesystem::exists(tree / "T/systems.json"));
}

// A link that loops counts as missing wherever the build meets it, with one
// line; entries whose names the build would skip anyway are not looked at.
TEST(Build, LoopingLinksAreSkippedWithOneLine) {
  // Each link is relative and names itself; legacyInstances puts the resources under resources/,
  // so the instances link is what the build meets; lines is how many warnings to expect.
  struct Case {
    const char* link;  // below the root, pointing at itself
    bool legacyInstances;
    std::size_t lines;
  };
  // A looping .txt is never looked at, so it gives no line; a loop inside the target's resources
  // folder is met too.
  const Case cases[] = {
      {"in/loop", false, 1},
      {"in/s/resource_instances/loop.json", false, 1},
      {"in/s/resource_instances/loop.txt", false, 0},
      {"in/s/resource_instances", true, 1},
      {"T/s/resources/loop.kel", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    TempTree tree;
    tree.write("in/s/system.kel.json", R"({"id": "s", "name": "S"})");
    tree.write(c.legacyInstances ? "in/s/resources/r.json" : "in/s/resource_instances/r.json",
               R"({"id": "r", "name": "R"})");
    std::filesystem::create_directories((tree / c.link).parent_path());
    // The link's target is its own file name, so following it loops.
    std::filesystem::create_symlink((tree / c.link).filename(), tree / c.link);
    ConsoleCapture console;
    generateAllFiles(tree / "in", tree / "T", true);
    EXPECT_EQ(std::count(console.lines().begin(), console.lines().end(),
                         "[builder][WARN] Skipping looping link at " + (tree / c.link).string()),
              static_cast<std::ptrdiff_t>(c.lines));
    // Whatever the link, the build yields one system, resource r, and an archive of the folder
    // entry and r's package.
    EXPECT_EQ(systemsCatalogue(tree).at("systems").get_array().size(), 1u);
    EXPECT_EQ(
        decodeJson(TempTree::read(tree / "T/s/resources.json")).at("resources").at(0).at("id"),
        "r");
    EXPECT_EQ(test::readTar(test::gunzip(TempTree::read(tree / "T/s/resources.kel.gzip"))).size(),
              2u);
  }
}

// File names may hold any bytes; wherever a name enters a JSON document it is
// valid UTF-8, each invalid byte a U+FFFD, and the catalogue's paths name the
// files on disk. The archive keeps a file's name as the file system has it.
TEST(Build, NamesThatAreNotUtf8EnterDocumentsAsValidUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  TempTree tree;
  // Invalid bytes in the system folder, a part file, a part folder and a resource file; a stale
  // package with an invalid byte sits in the target beforehand.
  tree.write("in/s\xFF/system/system.kel.json", R"({"id": "s", "name": "S"})");
  tree.write("in/s\xFF/system/p\xFF.json", "1");
  tree.write("in/s\xFF/system/f\xFE/a.json", "2");
  tree.write("in/s\xFF/resource_instances/r\xFF.json", "{}");
  // The system's target folder takes the replaced name, not the raw one.
  const std::filesystem::path system = tree / "T" / ("s" + fffd);
  tree.write("T/s" + fffd + "/resources/old\xFF.kel", "kept");
  ConsoleCapture console;
  generateAllFiles(tree / "in", tree / "T", true);

  // decodeJson accepts nothing but valid UTF-8.
  const JsonValue catalogue = decodeJson(systemsJson(tree));
  EXPECT_EQ(catalogue.at("systems").at(0).at("path").get_string(), "s" + fffd);
  const std::string composed = TempTree::read(system / "system.composed.json");
  EXPECT_EQ(compactJson(decodeJson(composed)),
            R"({"id":"s","name":"S","f)" + fffd + R"(":[2],"p)" + fffd + R"(":1})");
  const JsonValue resources = decodeJson(TempTree::read(system / "resources.json"));
  const JsonValue& entry = resources.at("resources").at(0);
  // The resource document is empty, so its id and name here come from the file name, and its path
  // names a package that exists on disk.
  EXPECT_EQ(entry.at("id").get_string(), "r" + fffd);
  EXPECT_EQ(entry.at("name").get_string(), "r" + fffd);
  EXPECT_EQ(entry.at("path").get_string(), "resources/resource_r" + fffd + ".kel");
  EXPECT_TRUE(std::filesystem::exists(system / std::string(entry.at("path").get_string())));
  // Every gzipped package must decode, which it does only as valid UTF-8.
  for (const char* package : {"systems.kel", "system.kel", "resources.kel"}) {
    const std::filesystem::path file =
        package == std::string("systems.kel") ? tree / "T" / package : system / package;
    EXPECT_NO_THROW(decodeJson(test::gunzip(TempTree::read(file)))) << package;
  }

  std::vector<std::string> archived;
  for (const test::TarEntry& file :
       test::readTar(test::gunzip(TempTree::read(system / "resources.kel.gzip")))) {
    archived.push_back(file.name);
  }
  std::sort(archived.begin(), archived.end());
  // The archive lists the stale package under its raw name and the new one under the replaced
  // name.
  EXPECT_EQ(archived, (std::vector<std::string>{"resources/", "resources/old\xFF.kel",
                                                "resources/resource_r" + fffd + ".kel"}));
}

// The outputs a build needs compared: catalogue, composed document, resources.
std::vector<std::string> outputsOf(const std::filesystem::path& target) {
  // Reads these three outputs in a fixed order, so two targets compare as lists.
  std::vector<std::string> outputs;
  for (const char* file : {"systems.json", "s/system.composed.json", "s/resources.json"}) {
    outputs.push_back(TempTree::read(target / file));
  }
  return outputs;
}

// A target folder inside the input folder is never read: building into it
// again and again gives what a build into an unrelated folder gives. A target
// equal to the input folder, or above it, works as before.
TEST(Build, OutputsAreNeverReadBackAsInputs) {
  struct Case {
    const char* name;
    const char* input;
    const char* target;
  };
  // In the first two cases a target read back as input would add its outputs to the next build's;
  // the last two check that a target equal to or above the input still builds as before.
  const Case cases[] = {
      {"target in the input folder", "in", "in/out"},
      {"target in a parts tree", "in", "in/s/system/rules/out"},
      {"target is the input folder", "in", "in"},
      {"target above the input folder", "top/in", "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const std::string system = std::string(c.input) + "/s/";
    tree.write(system + "system/system.kel.json", R"({"id": "s", "name": "S"})");
    tree.write(system + "system/rules/a.json", R"({"x": 1})");
    tree.write(system + "resource_instances/r.json",
               R"({"id": "r", "name": "R", "updated_at": "2024-01-01"})");
    ConsoleCapture console;
    // A build into an unrelated folder gives the outputs every later build must match.
    generateAllFiles(tree / c.input, tree / "elsewhere", true);
    const std::vector<std::string> expected = outputsOf(tree / "elsewhere");
    // Two builds, since the second would be the first to meet outputs left by the first.
    for (int build = 1; build <= 2; ++build) {
      SCOPED_TRACE(build);
      generateAllFiles(tree / c.input, tree / c.target, true);
      EXPECT_EQ(outputsOf(tree / c.target), expected);
    }
  }
}

}  // namespace
}  // namespace kel
