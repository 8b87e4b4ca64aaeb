/*
 * Checks that AtomicFile and writeFileAtomic put content under its final name only at commit, and
 * that a writer dropped without commit leaves the old file and no leftover. A counting FileSystem
 * shows which temporary names are renamed into place. Further tests cover the accepted
 * temporary-name form, FileIdentity changing on every rewrite, the racily-clean window and how
 * well contentHash spreads near texts.
 */
#include "base/atomic_file.h"
#include "base/content_hash.h"
#include "base/file_identity.h"
#include "base/file_io.h"
#include "base/file_system.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// Counts every entry, hidden temporaries included, so any leftover temporary makes a folder that
// should hold one file count more than 1.
std::size_t entriesIn(const fs::path& folder) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
  return count;
}

TEST(AtomicFile, ContentAppearsWholeUnderItsNameOnlyAtCommit) {
  TempTree tree;
  tree.write("out/a.kel", "old");
  {
    AtomicFile file(tree / "out/a.kel");
    file.append("head:");
    file.append("456789");
    // Appends do not reach the final name before commit, so readers still see the old bytes.
    EXPECT_EQ(TempTree::read(tree / "out/a.kel"), "old");
    const FileIdentity identity = file.commit();
    EXPECT_EQ(regularFileIdentityOf(tree / "out/a.kel"), identity);
    // 11 is "head:" (5 bytes) plus "456789" (6 bytes).
    EXPECT_EQ(identity.size, 11u);
  }
  EXPECT_EQ(TempTree::read(tree / "out/a.kel"), "head:456789");
  // A count of 1 shows the temporary was renamed into place rather than left beside it.
  EXPECT_EQ(entriesIn(tree / "out"), 1u);
}

TEST(AtomicFile, ContentWithoutCommitIsDroppedAndLeavesNothing) {
  TempTree tree;
  tree.write("out/a.kel", "old");
  {
    AtomicFile replacing(tree / "out/a.kel");
    replacing.append("new");
    AtomicFile fresh(tree / "out/b.kel");
    fresh.append("new");
  }
  EXPECT_EQ(TempTree::read(tree / "out/a.kel"), "old");
  EXPECT_EQ(entriesIn(tree / "out"), 1u);
}

// A replacement goes through a temporary name that carries the writer's tag
// and never the final name.
TEST(AtomicFile, TemporaryNamesCarryTheTagAndNeverTheFinalName) {
  // Records the file name of each rename's source, then calls the base rename so the real move
  // still happens.
  class Renames : public FileSystem {
   public:
    std::vector<std::string> from;
    int rename(int fromFolder, const char* path, int toFolder, const char* to) override {
      from.push_back(fs::path(path).filename().string());
      return FileSystem::rename(fromFolder, path, toFolder, to);
    }
  } renames;
  TempTree tree;
  tree.write("out/systems.json", "old");
  {
    // Every write in this block goes through `renames`, so each atomic write is seen as exactly
    // one rename.
    UsingFileSystem scoped(renames);
    writeFileAtomic(tree / "out/systems.json", "new", "0123456789abcdef");
    writeFileAtomic(tree / "out/systems.json", "newer");
  }
  ASSERT_EQ(renames.from.size(), 2u);
  EXPECT_EQ(temporaryTagOf(renames.from[0]), "0123456789abcdef");
  // The second write names no tag, so it only has to carry one of the right form.
  ASSERT_TRUE(temporaryTagOf(renames.from[1]));  // the process's own tag
  EXPECT_TRUE(isTemporaryTag(*temporaryTagOf(renames.from[1])));
  // Neither temporary name contains "systems", a part of the final name.
  for (const std::string& name : renames.from) EXPECT_EQ(name.find("systems"), std::string::npos);
  EXPECT_EQ(TempTree::read(tree / "out/systems.json"), "newer");
  EXPECT_EQ(entriesIn(tree / "out"), 1u);
}

TEST(AtomicFile, OnlyNamesOfTheTemporaryFormCarryATag) {
  const std::string tag = randomTemporaryTag();
  EXPECT_TRUE(isTemporaryTag(tag));
  EXPECT_NE(randomTemporaryTag(), tag);
  // The form is ".kel-tmp.", the tag, a dot and a decimal counter, which may run up to the largest
  // 64-bit unsigned value.
  EXPECT_EQ(temporaryTagOf(".kel-tmp." + tag + ".0"), tag);
  EXPECT_EQ(temporaryTagOf(".kel-tmp." + tag + ".18446744073709551615"), tag);
  // Rejected: no tag, a word as tag, no counter, an empty or non-digit counter, an uppercase tag,
  // a fifteen-character tag, and text before the prefix.
  const std::vector<std::string> others = {".kel-tmp.12345",
                                           ".kel-tmp.pack",
                                           ".kel-tmp.systems.json.42-7",
                                           ".kel-tmp." + tag,
                                           ".kel-tmp." + tag + ".",
                                           ".kel-tmp." + tag + ".1x",
                                           ".kel-tmp.0123456789ABCDEF.1",
                                           ".kel-tmp.0123456789abcde.1",
                                           "x.kel-tmp." + tag + ".1",
                                           "systems.json"};
  for (const std::string& name : others) EXPECT_FALSE(temporaryTagOf(name)) << name;
}

TEST(FileIdentity, AnyRewriteGivesAnotherIdentity) {
  TempTree tree;
  const FileIdentity written = writeFileAtomic(tree / "f.json", "{}");
  EXPECT_EQ(regularFileIdentityOf(tree / "f.json"), written);
  // Each call makes a new file, so the identity differs even for identical bytes.
  EXPECT_NE(writeFileAtomic(tree / "f.json", "{}"), written);  // same bytes, new file
  EXPECT_EQ(regularFileIdentityOf(tree / "missing"), std::nullopt);
  tree.mkdir("folder");
  EXPECT_EQ(regularFileIdentityOf(tree / "folder"), std::nullopt);
}

TEST(FileIdentity, AFileChangedJustBeforeItWasSeenIsRacilyClean) {
  TempTree tree;
  const FileIdentity identity = writeFileAtomic(tree / "f.json", "{}");
  const std::int64_t lastChange = std::max(identity.modifiedNs, identity.changedNs);
  // Seen at the moment of its last change or 1 ms later, the file counts as racily clean; 10 s
  // later it does not.
  EXPECT_TRUE(isRacilyClean(identity, lastChange));
  EXPECT_TRUE(isRacilyClean(identity, lastChange + 1'000'000));
  EXPECT_FALSE(isRacilyClean(identity, lastChange + 10'000'000'000));
}

TEST(ContentHash, TellsNearTextsApart) {
  std::set<std::uint64_t> seen;
  std::string text;
  // Lengths 0 to 299 of 'a' give 300 hashes, the empty text included.
  for (int length = 0; length < 300; ++length) {
    EXPECT_TRUE(seen.insert(contentHash(text)).second) << length;
    text.push_back('a');
  }
  for (std::size_t bit = 0; bit < 8 * 64; ++bit) {
    std::string flipped(64, 'x');
    // Byte bit / 8, bit bit % 8: bit 10, for instance, flips bit 2 of byte 1, giving 512 one-bit
    // variants of 64 'x's.
    flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
    // All 812 hashes share one set, so a flipped text must not match a run of 'a's either.
    EXPECT_TRUE(seen.insert(contentHash(flipped)).second) << bit;
  }
  // The string-literal and std::string calls must hash the same bytes alike.
  EXPECT_EQ(contentHash("same text"), contentHash(std::string("same text")));
}

}  // namespace
}  // namespace kel
