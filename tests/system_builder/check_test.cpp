// kel check's reading of an input: every error of every file at once, each
// pitfall warned of where it is, nothing on a correct pack, and no fault of
// the file system that escapes as anything but an error.
#include "system_builder/composition/input_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "support/console_capture.h"
#include "support/gunzip.h"
#include "support/temp_tree.h"
#include "system_builder/engine/build.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::TempTree;

// One entry of a tree to lay out: its path is taken below the tree, and its content is written
// only for files, never for folders.
struct TreeFile {
  const char* path;  // below the tree; ending in "/" makes a folder
  const char* content;
};

// Lays out the entries in the order given, so a later entry with the same path overwrites an
// earlier one; a path ending in "/" only makes the folder, which is how a case gets a system
// folder with nothing in it.
void layOut(const TempTree& tree, const std::vector<TreeFile>& files) {
  for (const TreeFile& file : files) {
    const std::string path = file.path;
    if (path.ends_with("/")) {
      tree.mkdir(path);
    } else {
      tree.write(path, file.content);
    }
  }
}

// The diagnostics of checking tree/in, one a line, paths below the tree:
// "in/s/a.json:2:2: warning: MESSAGE [in/s/a.json:1:2: NOTE]".
std::string checked(const TempTree& tree) {
  // The trailing "/" makes the stripped paths start at "in/…"; a path outside the tree is shown
  // whole.
  const std::string prefix = tree.root().string() + "/";
  // A location is shown as its path alone when it has no position, as for a folder such as
  // "in/s/system/f/", and as path:line:column otherwise.
  const auto where = [&](const DiagnosticLocation& location) {
    std::string text = location.file.substr(location.file.starts_with(prefix) ? prefix.size() : 0);
    if (location.hasPosition()) {
      text += ":" + std::to_string(location.line) + ":" + std::to_string(location.column);
    }
    return text;
  };
  // Diagnostics appear in the order checkInput returns them, so each expected string also fixes
  // that order, which in these cases follows the paths.
  std::string text;
  for (const Diagnostic& diagnostic : checkInput(tree / "in")) {
    text += where(diagnostic.where) +
            (diagnostic.severity == Severity::error ? ": error: " : ": warning: ") +
            diagnostic.message;
    // Each related location is added on the same line, in brackets, after the message.
    for (const RelatedLocation& related : diagnostic.related) {
      text += " [" + where(related.where) + ": " + related.message + "]";
    }
    text += "\n";
  }
  return text;
}

// The base document every case starts with, so that "s" is a system the build keeps and only a
// case's own files can draw warnings.
constexpr char kSystem[] = R"({"id": "s", "name": "S"})";
// Message texts that several expected strings share.
constexpr char kRepeated[] = "is repeated in this object; only its last value is kept";
constexpr char kKinds[] = "values of different kinds do not merge, the later one wins";
constexpr char kIgnored[] =
    "the build ignores this file: its name looks like JSON but does not end in \".json\"";
constexpr char kCase[] =
    "differ only in letter case; where case is ignored (by default on macOS and Windows) they "
    "cannot both exist";

// One scenario: its extra files and the full text that checked() must return for them.
struct CheckCase {
  const char* name;
  std::vector<TreeFile> files;  // besides in/s/system/system.kel.json = kSystem
  std::string expected;
};

TEST(Check, EachPitfallIsWarnedOfWhereItIs) {
  // The two tails differ in what comes before them: a repeated key ends its sentence with " is
  // repeated…", a kind clash ends it with ": values of…".
  const std::string repeated = std::string(" ") + kRepeated;
  const std::string kinds = std::string(": ") + kKinds;
  const CheckCase cases[] = {
      {"a key repeated in a part file names both places",
       {{"in/s/system/a.json", "{\"k\": 1,\n \"k\": 2}"}},
       "in/s/system/a.json:2:2: warning: the key \"k\"" + repeated +
           " [in/s/system/a.json:1:2: the earlier \"k\"]\n"},
      {"in a nested object of an index file, each repeat naming the one before",
       {{"in/s/system/r/index.json", R"({"o": {"k": 1, "k": 2, "k": 3}})"}},
       "in/s/system/r/index.json:1:16: warning: the key \"k\"" + repeated +
           " [in/s/system/r/index.json:1:8: the earlier \"k\"]\n"
           "in/s/system/r/index.json:1:24: warning: the key \"k\"" +
           repeated + " [in/s/system/r/index.json:1:16: the earlier \"k\"]\n"},
      {"in a resource file",
       {{"in/s/resource_instances/a.json", "{\"id\": \"a\", \"id\": \"b\"}"}},
       "in/s/resource_instances/a.json:1:13: warning: the key \"id\"" + repeated +
           " [in/s/resource_instances/a.json:1:2: the earlier \"id\"]\n"},
      {"a number replaced by an object",
       {{"in/s/system/system.kel.json", R"({"id": "s", "name": "S", "hp": 5})"},
        {"in/s/system/hp.json", R"({"max": 10})"}},
       "in/s/system/hp.json:1:1: warning: an object replaces a number" + kinds +
           " [in/s/system/system.kel.json:1:32: the number it replaces]\n"},
      {"an object replaced by a string, deep in a merge",
       {{"in/s/system/system.kel.json", R"({"id": "s", "name": "S", "a": {"b": {"c": 1}}})"},
        {"in/s/system/a.json", R"({"b": "flat"})"}},
       "in/s/system/a.json:1:7: warning: a string replaces an object" + kinds +
           " [in/s/system/system.kel.json:1:37: the object it replaces]\n"},
      {"an array made of an index file and parts, replaced: placed at its folder",
       {{"in/s/system/f/index.json", "[1]"},
        {"in/s/system/f/a.json", "2"},
        {"in/s/system/f.json", "\"x\""}},
       "in/s/system/f.json:1:1: warning: a string replaces an array" + kinds +
           " [in/s/system/f/: the array it replaces]\n"},
      {"a boolean replaced by a number in an element merged by id",
       {{"in/s/system/system.kel.json",
         R"({"id": "s", "name": "S", "stats": [{"id": "a", "v": true}]})"},
        {"in/s/system/stats.json", R"([{"id": "a", "v": 0}])"}},
       "in/s/system/stats.json:1:19: warning: a number replaces a boolean" + kinds +
           " [in/s/system/system.kel.json:1:53: the boolean it replaces]\n"},
      {"no warning: integers and floats, strings, nulls, objects into arrays and back",
       {{"in/s/system/system.kel.json",
         R"({"id": "s", "name": "S", "n": 1, "t": "a", "u": null, "v": 2, "w": [1], "o": {"k": 1}})"},
        {"in/s/system/n.json", "1.5"},
        {"in/s/system/t.json", "\"b\""},
        {"in/s/system/u.json", "[1]"},
        {"in/s/system/v.json", "null"},
        {"in/s/system/w.json", R"({"k": 2})"},
        {"in/s/system/o.json", "[3]"}},
       ""},
      {"files that look like JSON below the parts and resource folders",
       {{"in/s/system/name.json.bak", "{}"},
        {"in/s/system/deep/stats.json5", "{}"},
        {"in/s/resource_instances/rules.jsonc", "{}"}},
       "in/s/resource_instances/rules.jsonc: warning: " + std::string(kIgnored) +
           "\n"
           "in/s/system/deep/stats.json5: warning: " +
           kIgnored +
           "\n"
           "in/s/system/name.json.bak: warning: " +
           kIgnored + "\n"},
      {"no warning: other files, system.json, nothing outside the parts and resources",
       {{"in/s/system/README.txt", "notes"},
        {"in/s/system/system.json", "{}"},
        {"in/s/system.kel.json.bak", "{}"},
        {"in/s/resources/old.json.bak", "{}"},
        {"in/s/resource_instances/a.json", "{}"}},
       ""},
      {"names that differ only in letter case, in the parts, resources and input",
       {{"in/s/system/Stats.json", "[]"},
        {"in/s/system/stats.json", "[]"},
        {"in/s/resource_instances/Goblin.json", "{}"},
        {"in/s/resource_instances/GOBLIN.JSON", "{}"},
        {"in/S/", ""}},
       "in/S: warning: the build skips this system: no 'system/' folder and no "
       "'system.kel.json'\n"
       "in/s: warning: the names \"S\" and \"s\" " +
           std::string(kCase) +
           " [in/S: the other name]\n"
           "in/s/resource_instances/Goblin.json: warning: the names \"GOBLIN.JSON\" and "
           "\"Goblin.json\" " +
           kCase +
           " [in/s/resource_instances/GOBLIN.JSON: the other name]\n"
           "in/s/system/stats.json: warning: the names \"Stats.json\" and \"stats.json\" " +
           kCase + " [in/s/system/Stats.json: the other name]\n"},
      {"systems that the build skips",
       {{"in/a/", ""},
        {"in/b/system/system.kel.json", R"({"id": "b"})"},
        {"in/c/system/", ""},
        {"in/d/system.kel.json", R"({"name": "D", "id": null})"}},
       "in/a: warning: the build skips this system: no 'system/' folder and no "
       "'system.kel.json'\n"
       "in/b: warning: the build skips this system: its document has no 'id' or no 'name'\n"
       "in/c: warning: the build skips this system: its document is empty\n"
       "in/d: warning: the build skips this system: its document has no 'id' or no 'name'\n"},
  };
  // Each case gets a fresh tree, so no file of one case can cause a warning in another.
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    // Written before the case's files so that a case can overwrite it, as the cases that give the
    // base document more keys do.
    tree.write("in/s/system/system.kel.json", kSystem);
    layOut(tree, c.files);
    // Capturing the console shows that the check reports only through its returned diagnostics and
    // writes no line of its own.
    ConsoleCapture console;
    EXPECT_EQ(checked(tree), c.expected);
    EXPECT_TRUE(console.lines().empty());
  }
}

// The starter pack in the source tree is checked where it stands; each diagnostic becomes a
// failure carrying its message.
TEST(Check, TheStarterPackHasNoProblem) {
  ConsoleCapture console;
  const std::vector<Diagnostic> diagnostics =
      checkInput(fs::path(KEL_SOURCE_DIR) / "examples" / "starter-pack");
  for (const Diagnostic& diagnostic : diagnostics) ADD_FAILURE() << diagnostic.message;
}

// Every broken file is reported, whichever system it is in and whatever
// broke before it; a base or legacy file that the build skips counts too.
TEST(Check, NoErrorHidesAnother) {
  // Three systems with broken files of every place: parts, an index, resources, a base file, a
  // legacy base file and a legacy resources folder. Each is broken a different way: a missing
  // value, a trailing comma, cut-off text, an array where a resource needs an object, and a
  // byte-order mark.
  TempTree tree;
  layOut(tree, {{"in/a/system/system.kel.json", R"({"id": "a", "name": "A"})"},
                {"in/a/system/rules.json", "{\"x\": }"},
                {"in/a/system/z/index.json", "[1,]"},
                {"in/a/resource_instances/one.json", "[1"},
                {"in/a/resource_instances/two.json", "[1]"},
                {"in/a/resource_instances/three.json", "{\"ok\": 1}"},
                {"in/b/system/system.kel.json", "{\"id\": \"b\",}"},
                {"in/b/system/name.json", "\"B\""},
                {"in/b/system/more.json", "\xEF\xBB\xBF{}"},
                {"in/c/system.kel.json", "nul"},
                {"in/c/resources/bad.json", "{"}});
  ConsoleCapture console;
  // All eight errors come at once, sorted by path, although each system also holds files that
  // parse, and although c's legacy layout and b's broken base file are ones the build would skip.
  EXPECT_EQ(checked(tree),
            "in/a/resource_instances/one.json:1:3: error: unexpected end of text, expected ',' "
            "or ']' after an array element\n"
            "in/a/resource_instances/two.json: error: a resource file must hold a JSON object\n"
            "in/a/system/rules.json:1:7: error: expected a value after ':'\n"
            "in/a/system/z/index.json:1:4: error: expected a value after ','\n"
            "in/b/system/more.json:1:1: error: unexpected byte-order mark (save the file as "
            "UTF-8 without BOM)\n"
            "in/b/system/system.kel.json:1:12: error: expected a quoted key after ','\n"
            "in/c/resources/bad.json:1:2: error: unexpected end of text, expected a quoted key "
            "or '}'\n"
            "in/c/system.kel.json:1:4: error: unexpected end of text, expected a value\n");
}

// Which of two files that make one package the build keeps is the build's
// to say: the warning names the file whose content the package holds.
TEST(Check, APackageMadeTwiceNamesTheFileWhosePackageTheBuildKeeps) {
  // Two resource files whose names make the same package, told apart only by "hp".
  TempTree tree;
  layOut(tree, {{"in/s/system/system.kel.json", kSystem},
                {"in/s/resource_instances/first.json", R"({"name": "Goblin", "hp": 1})"},
                {"in/s/resource_instances/second.json", R"({"name": "Goblin", "hp": 2})"}});
  ConsoleCapture console;
  // A real build decides which file's package survives; the package is stored gzip-compressed, so
  // it is unpacked before it is searched.
  generateAllFiles(tree / "in", tree / "out");
  const std::string package =
      test::gunzip(TempTree::read(tree / "out/s/resources/resource_goblin.kel"));
  // An "hp" of 1 in the package means first.json was kept, otherwise second.json was.
  const bool firstKept = package.find("\"hp\": 1") != std::string::npos;
  const std::string kept = firstKept ? "first.json" : "second.json";
  const std::string other = firstKept ? "second.json" : "first.json";
  // The warning sits on the file whose package is lost and points, as its related location, to the
  // one kept.
  EXPECT_EQ(checked(tree), "in/s/resource_instances/" + other + ": warning: this file and " + kept +
                               " make the same package \"resources/resource_goblin.kel\"; the "
                               "build keeps the package of " +
                               kept + ", made after this one [in/s/resource_instances/" + kept +
                               ": the file whose package the build keeps]\n");
}

// The N-th file operation fails, for every N: the check reports it as an
// error and goes on; nothing escapes it.
class FailingFileSystem : public FileSystem {
 public:
  // failAt is the 1-based number of the operation that fails; count starts at 0 and is raised
  // before it is compared, so a failAt of 0 never matches and nothing fails.
  long failAt = 0;
  // Counts every call to the four operations below, together, in the order they happen.
  long count = 0;

  // Each operation first asks hit() and, on a hit, returns -1 without calling the real file
  // system, as a failing system call would.
  int open(int folder, const char* path, int flags, mode_t mode) override {
    return hit() ? -1 : FileSystem::open(folder, path, flags, mode);
  }
  int stat(int folder, const char* path, struct ::stat& info, int flags) override {
    return hit() ? -1 : FileSystem::stat(folder, path, info, flags);
  }
  ssize_t read(int fd, void* into, std::size_t size, off_t at) override {
    return hit() ? -1 : FileSystem::read(fd, into, size, at);
  }
  int names(int folder, std::vector<std::string>& into) override {
    return hit() ? -1 : FileSystem::names(folder, into);
  }

 private:
  // Only the call whose number equals failAt fails, with errno set to EIO; every call before and
  // after it goes through.
  bool hit() {
    if (++count != failAt) return false;
    errno = EIO;
    return true;
  }
};

// A fault is injected at each single operation of a check in turn, and the check must report it as
// an error, never throw.
TEST(Check, AFaultAtAnyFileOperationIsAnError) {
  TempTree tree;
  // A copy of the starter pack, which the first test shows to check without a problem, so any
  // error comes from the injected fault.
  fs::copy(fs::path(KEL_SOURCE_DIR) / "examples" / "starter-pack", tree / "in",
           fs::copy_options::recursive);
  ConsoleCapture console;
  // The first pass never fails (failAt stays 0); it only counts how many operations a clean check
  // makes.
  FailingFileSystem counting;
  {
    // The check's operations go through counting while this scope lasts; the inner braces end it
    // before the failing runs set their own.
    const UsingFileSystem scope(counting);
    // One thread: one operation after another, in the same order each time.
    EXPECT_TRUE(checkInput(tree / "in", {}, 1).empty());
  }
  // Makes sure the sweep covers a real number of operations, not an empty or trivial check.
  ASSERT_GT(counting.count, 20);
  // With count at, say, 25, the loop makes 25 checks: the first fails its 1st operation, the last
  // fails its 25th.
  for (long n = 1; n <= counting.count; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n));
    FailingFileSystem failing;
    failing.failAt = n;
    const UsingFileSystem scope(failing);
    std::vector<Diagnostic> diagnostics;
    // A single worker thread keeps the order of operations the same as in the counting pass, so
    // operation n is the same call each time.
    EXPECT_NO_THROW(diagnostics = checkInput(tree / "in", {}, 1));
    EXPECT_GE(countDiagnostics(diagnostics).errors, 1u);
  }
}

}  // namespace
}  // namespace kel
