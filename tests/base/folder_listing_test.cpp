/*
 * Checks listFolder, listFilesBelow and probePath on trees built with real links, a FIFO and a
 * device. Links are followed, and entries that are neither folders nor regular files are skipped.
 * A looping link or a link cycle prints one warning line each, which ConsoleCapture collects and
 * `warnings` compares with the root's path stripped. Further tests cover a name filter applied
 * before entries are looked at, identical results on every work pool size, recursive order, a
 * ListingScope that hides a build target, and throwing for folders that cannot be listed.
 */
#include "base/folder_listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/console_capture.h"
#include "support/temp_tree.h"
#include "support/test_work_pool.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::ConsoleCapture;
using test::TempTree;

struct Link {
  const char* path;    // below the tree's root
  const char* target;  // as the link stores it
};

// Each target is stored as written, so a relative target resolves from the link's own folder, not
// from the test's working folder.
void makeLinks(const TempTree& tree, const std::vector<Link>& links) {
  for (const Link& link : links) fs::create_symlink(link.target, tree / link.path);
}

// "name" for a file, "name/" for a folder, relative to `root`, sorted.
std::vector<std::string> described(const std::vector<ListedEntry>& entries, const fs::path& root) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : entries) {
    // lexically_relative works on the text alone, so a link keeps its own name here and not its
    // target's.
    names.push_back(entry.path().lexically_relative(root).string() + (entry.isFolder ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Strips the first "root/" from each line and sorts, so the lines compare without the temporary
// root or their order.
std::vector<std::string> warnings(const std::vector<std::string>& lines, const TempTree& tree) {
  std::vector<std::string> relative;
  const std::string root = tree.root().string() + "/";
  for (std::string line : lines) {
    const std::size_t at = line.find(root);
    if (at != std::string::npos) line.erase(at, root.size());
    relative.push_back(line);
  }
  std::sort(relative.begin(), relative.end());
  return relative;
}

TEST(FolderListing, FollowsLinksAndSkipsWhatIsNoFolderOrRegularFile) {
  TempTree tree;
  tree.write("a.json", "1");
  tree.write("d/x.json", "2");
  makeLinks(tree, {{"to_d", "d"},
                   {"to_a.json", "a.json"},
                   {"dangling.json", "missing.json"},
                   {"loop.json", "loop.json"},
                   {"zero.json", "/dev/zero"}});
  ASSERT_EQ(::mkfifo((tree / "fifo.json").c_str(), 0644), 0);

  ConsoleCapture console;
  const std::vector<ListedEntry> entries = listFolder(tree.root());
  EXPECT_EQ(described(entries, tree.root()),
            (std::vector<std::string>{"a.json", "d/", "to_a.json", "to_d/"}));
  EXPECT_EQ(warnings(console.lines(), tree),
            std::vector<std::string>{"[builder][WARN] Skipping looping link at loop.json"});

  // A link names what it points to: the same identity, its own path.
  auto find = [&](const char* name) {
    // Entries are matched by full path, so "to_d" and "d" are found separately.
    return *std::find_if(entries.begin(), entries.end(),
                         [&](const ListedEntry& e) { return e.path() == tree / name; });
  };
  EXPECT_EQ(find("to_d").identity, find("d").identity);
  EXPECT_EQ(find("to_a.json").identity, find("a.json").identity);
  // Content "1" gives size 1, seen through the followed identity.
  EXPECT_EQ(find("a.json").identity.size, 1u);
}

TEST(FolderListing, AFilterKeepsEntriesFromBeingLookedAt) {
  TempTree tree;
  tree.write("a.json", "1");
  tree.write("b.txt", "2");
  makeLinks(tree, {{"loop", "loop"}, {"loop.json", "loop.json"}});
  ConsoleCapture console;
  const auto entries =
      listFolder(tree.root(), {}, [](std::string_view name) { return name.ends_with(".json"); });
  EXPECT_EQ(described(entries, tree.root()), std::vector<std::string>{"a.json"});
  EXPECT_EQ(warnings(console.lines(), tree),
            std::vector<std::string>{"[builder][WARN] Skipping looping link at loop.json"});
}

// A folder already on the walk is not entered again, whichever way a link
// leads back to it; everything else is walked once.
TEST(FolderListing, LinkCyclesAreSkippedWithOneLineEach) {
  struct Case {
    const char* name;
    std::vector<Link> links;
    std::vector<std::string> files;  // below the root, as listFilesBelow finds them
    std::vector<std::string> lines;  // with the root's path left out
  };
  // "." from d and ".." from d lead back to a folder on the walk, as does "../.." from d/e;
  // "../../s" reaches s, which is not on the walk from the root to d/e, so s is walked again as
  // d/e/sib.
  const std::vector<Case> cases = {
      {"link to its own folder",
       {{"d/self", "."}},
       {"a.json", "d/x.json", "s/y.json"},
       {"[builder][WARN] Skipping link cycle at d/self"}},
      {"two links to their own folder",
       {{"d/l1", "."}, {"d/l2", "."}},
       {"a.json", "d/x.json", "s/y.json"},
       {"[builder][WARN] Skipping link cycle at d/l1",
        "[builder][WARN] Skipping link cycle at d/l2"}},
      {"link to the parent",
       {{"d/up", ".."}},
       {"a.json", "d/x.json", "s/y.json"},
       {"[builder][WARN] Skipping link cycle at d/up"}},
      {"link from deep down to the root",
       {{"d/e/top", "../.."}},
       {"a.json", "d/x.json", "s/y.json"},
       {"[builder][WARN] Skipping link cycle at d/e/top"}},
      {"link to a sibling is no cycle",
       {{"d/e/sib", "../../s"}},
       {"a.json", "d/e/sib/y.json", "d/x.json", "s/y.json"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree per case keeps one case's links out of the next.
    TempTree tree;
    tree.write("a.json", "1");
    tree.write("d/x.json", "2");
    tree.mkdir("d/e");
    tree.write("s/y.json", "3");
    makeLinks(tree, c.links);
    ConsoleCapture console;
    EXPECT_EQ(described(listFilesBelow(tree.root()), tree.root()), c.files);
    EXPECT_EQ(warnings(console.lines(), tree), c.lines);
  }
}

// A large folder's entries are looked at in shares on the work pool; the
// listing is the same, entry for entry and line for line, whatever its size.
TEST(FolderListing, ALargeFolderListsTheSameOnEveryPoolSize) {
  TempTree tree;
  constexpr int kFiles = 5000;
  for (int i = 0; i < kFiles; ++i) tree.write("big/f" + std::to_string(i) + ".json", "");
  for (int i = 0; i < 40; ++i) tree.mkdir("big/d" + std::to_string(i));
  makeLinks(tree, {{"big/dangling", "nowhere"}, {"big/loop", "loop"}, {"big/up", "."}});
  // Records each entry's name, folder mark and inode in the order returned, then the console
  // lines, so any change of order, identity or warning between pool sizes shows as a mismatch.
  const auto listing = [&](unsigned threads) {
    const test::TestWorkPool pool(threads);
    ConsoleCapture console;
    std::vector<std::string> seen;
    for (const ListedEntry& entry : listFolder(tree / "big")) {
      seen.push_back(entry.name + (entry.isFolder ? "/" : "") + " " +
                     std::to_string(entry.identity.inode));
    }
    for (const std::string& line : console.lines()) seen.push_back(line);
    return seen;
  };
  // A pool of size 0 gives the reference listing the other sizes must match.
  const std::vector<std::string> alone = listing(0);
  ASSERT_EQ(alone.size(), kFiles + 40 + 2u);  // the two warnings close it
  for (unsigned threads : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(listing(threads), alone);
  }
}

// The archive keeps the order of a recursive listing: each folder's entries
// as the file system returns them, a sub-folder's files where it stands.
TEST(FolderListing, FilesBelowComeInRecursiveListingOrder) {
  TempTree tree;
  for (const char* file : {"a.kel", "b/c.kel", "b/d/e.kel", "b/f.kel", "g.kel", "h/i.kel"}) {
    tree.write(file, "x");
  }
  // "linked" leads to b/d, so e.kel is expected twice, once under each path.
  makeLinks(tree, {{"linked", "b/d"}});
  std::vector<fs::path> expected;
  // The expected order comes from a recursive_directory_iterator that follows folder links,
  // keeping regular files only; the comparison checks order, not just the set.
  for (fs::recursive_directory_iterator
           it(tree.root(), fs::directory_options::follow_directory_symlink),
       end;
       it != end; ++it) {
    if (it->is_regular_file()) expected.push_back(it->path());
  }
  std::vector<fs::path> listed;
  for (const ListedEntry& file : listFilesBelow(tree.root())) listed.push_back(file.path());
  EXPECT_EQ(listed, expected);
}

TEST(FolderListing, ExcludedFolderIsNeitherListedNorFound) {
  TempTree tree;
  tree.write("in/s/a.json", "1");
  tree.write("in/out/old.json", "2");
  makeLinks(tree, {{"in/s/to_out", "../out"}});
  // The scope hides in/out both by its own name and through the link s/to_out that leads there.
  const ListingScope scope = ListingScope::forBuild(tree / "in", tree / "in/out");
  ConsoleCapture console;
  EXPECT_EQ(described(listFolder(tree / "in", scope), tree / "in"), std::vector<std::string>{"s/"});
  EXPECT_EQ(described(listFilesBelow(tree / "in", scope), tree / "in"),
            std::vector<std::string>{"s/a.json"});
  EXPECT_EQ(probePath(tree / "in/out", scope), PathKind::missing);
  EXPECT_EQ(probePath(tree / "in/s/to_out", scope), PathKind::missing);
  EXPECT_EQ(probePath(tree / "in/s", scope), PathKind::folder);
  // Hiding the target prints nothing, unlike a skipped loop or cycle.
  EXPECT_TRUE(console.lines().empty());
}

TEST(FolderListing, BuildScopeExcludesTheTargetUnlessItIsTheInput) {
  struct Case {
    const char* name;
    const char* input;   // holds the folder s unless it is "missing"
    const char* target;  // made beforehand when `targetExists`
    bool targetExists;
    std::vector<std::string> listed;  // the input's entries
  };
  const std::vector<Case> cases = {
      {"target inside the input", "in", "in/out", true, {"s/"}},
      {"missing target inside the input is made first", "in", "in/new/out", false, {"new/", "s/"}},
      {"target is the input", "in", "in", true, {"s/"}},
      {"target above the input", "top/in", "top", true, {"s/"}},
      {"missing target beside the input", "in", "elsewhere", false, {"s/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.write(std::string(c.input) + "/s/a.json", "1");
    if (c.targetExists) tree.mkdir(c.target);
    const ListingScope scope = ListingScope::forBuild(tree / c.input, tree / c.target);
    EXPECT_TRUE(fs::is_directory(tree / c.target));
    EXPECT_EQ(described(listFolder(tree / c.input, scope), tree / c.input), c.listed);
    // The target is never reached, however it is named; the input always is.
    EXPECT_EQ(probePath(tree / c.target, scope),
              c.target == std::string(c.input) ? PathKind::folder : PathKind::missing);
  }
  TempTree tree;
  // A missing input makes forBuild create neither the input nor the target below it.
  ListingScope::forBuild(tree / "missing", tree / "missing/out");
  EXPECT_FALSE(fs::exists(tree / "missing")) << "nothing is made for a missing input";
}

TEST(FolderListing, ProbeTellsWhatAFixedNameIs) {
  TempTree tree;
  tree.write("file.json", "1");
  tree.mkdir("folder");
  makeLinks(tree, {{"dangling", "missing"}, {"loop", "loop"}, {"to_folder", "folder"}});
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0644), 0);
  // Dangling and looping links count as missing, a FIFO as other, and a path below a regular file
  // as missing, without throwing.
  const std::pair<const char*, PathKind> cases[] = {
      {"missing", PathKind::missing}, {"dangling", PathKind::missing},
      {"loop", PathKind::missing},    {"file.json", PathKind::regularFile},
      {"folder", PathKind::folder},   {"to_folder", PathKind::folder},
      {"fifo", PathKind::other},      {"file.json/below", PathKind::missing},
  };
  ConsoleCapture console;
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(probePath(tree / name), kind);
  }
  // LoopWarning::none keeps this probe quiet, so the only warning line comes from the probe in the
  // loop above.
  EXPECT_EQ(probePath(tree / "loop", {}, LoopWarning::none), PathKind::missing);
  EXPECT_EQ(warnings(console.lines(), tree),
            std::vector<std::string>{"[builder][WARN] Skipping looping link at loop"});
}

TEST(FolderListing, AFolderThatCannotBeListedThrows) {
  TempTree tree;
  tree.write("file.json", "1");
  // A missing folder and a regular file both throw rather than listing nothing.
  EXPECT_THROW(listFolder(tree / "missing"), fs::filesystem_error);
  EXPECT_THROW(listFolder(tree / "file.json"), fs::filesystem_error);
  EXPECT_THROW(listFilesBelow(tree / "missing"), fs::filesystem_error);
}

}  // namespace
}  // namespace kel
