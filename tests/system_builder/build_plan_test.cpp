// The build's plan, from listings and remembered records alone: no test here
// touches the disk.
#include "system_builder/engine/archive_plan.h"
#include "system_builder/engine/output_plan.h"
#include "system_builder/engine/resource_plan.h"
#include "system_builder/engine/system_plan.h"

#include <gtest/gtest.h>

#include "base/content_digest.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kel {
namespace {

namespace fs = std::filesystem;

// A file identity told apart by one number; "v" tells versions apart.
FileIdentity identity(std::uint64_t inode, std::int64_t version = 1) {
  // Device and size are fixed, so two identities differ only by inode or version; modifiedNs and
  // changedNs both take the version, so identity(7, 2) differs from identity(7) in both
  // timestamps.
  FileIdentity id;
  id.device = 1;
  id.inode = inode;
  id.size = 10;
  id.modifiedNs = id.changedNs = version;
  return id;
}

// A content digest told apart by one number.
ContentDigest digest(int content) {
  // Digest of the number's decimal text, so equal numbers give equal digests and the tests can
  // name content by number.
  return contentDigest(std::to_string(content));
}

// --- outputs ---------------------------------------------------------------

TEST(OutputPlan, DecidesFromTheRecordAndTheFileAsItIs) {
  // The record says the output was last seen with identity 7 and content 42.
  const OutputMemory known{identity(7), digest(42)};
  // A null record means no earlier build left one, and an empty current identity means the file is
  // not on disk; content is the number of what the build would write now.
  struct Case {
    const char* what;
    const OutputMemory* known;
    std::optional<FileIdentity> current;
    int content;
    OutputAction expected;
  } cases[] = {
      {"as left, same content", &known, identity(7), 42, OutputAction::keep},
      {"as left, other content", &known, identity(7), 43, OutputAction::write},
      {"changed since", &known, identity(7, 2), 42, OutputAction::compare},
      {"replaced since", &known, identity(8), 42, OutputAction::compare},
      {"no record", nullptr, identity(7), 42, OutputAction::compare},
      {"missing", &known, std::nullopt, 42, OutputAction::write},
      {"missing, no record", nullptr, std::nullopt, 42, OutputAction::write},
  };
  // Per the table, keep needs both the record and the file as left and the same content; a file as
  // left with new content is written without reading it; a changed, replaced or unrecorded file
  // must be compared; a missing file is written with or without a record.
  for (const Case& c : cases) {
    EXPECT_EQ(planOutput(c.known, c.current, digest(c.content)), c.expected) << c.what;
  }
}

// --- systems ---------------------------------------------------------------

TEST(SystemPlan, OneStepPerFolderInListingOrder) {
  // One shared folder pointer held by every entry, so each entry's source is built from it.
  const auto folder = std::make_shared<const fs::path>("/in");
  std::vector<ListedEntry> listing;
  // Two folders, one plain file, and a folder whose name ends in a byte that is not valid UTF-8.
  for (const auto& [name, isFolder] : std::vector<std::pair<std::string, bool>>{
           {"b", true}, {"notes.txt", false}, {"a", true}, {std::string("bad\xff"), true}}) {
    ListedEntry& entry = listing.emplace_back();
    entry.name = name;
    entry.isFolder = isFolder;
    entry.folder = folder;
  }
  // The steps must point at this very object, as the address comparison below requires.
  const ListingScope scope;
  const std::vector<SystemStep> steps = planSystems(listing, "/out", scope);
  // The plain file gives no step, and the folders keep listing order ("b" before "a"), not sorted
  // order.
  ASSERT_EQ(steps.size(), 3u);
  // Name and relative text carry the invalid byte as U+FFFD, and the target is built from that
  // text.
  const char* names[] = {"b", "a", "bad\xEF\xBF\xBD"};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].name, names[i]);
    EXPECT_EQ(steps[i].relative, names[i]);
    EXPECT_EQ(steps[i].target, fs::path("/out") / names[i]);
    // Number is the step's 1-based position and count the total of folder steps, here 3.
    EXPECT_EQ(steps[i].number, i + 1);
    EXPECT_EQ(steps[i].count, 3u);
    EXPECT_EQ(steps[i].scope, &scope);
  }
  // Unlike name and target, source keeps the raw bytes, so it still names the folder on disk.
  EXPECT_EQ(steps[2].source, fs::path(std::string("/in/bad\xff")));
}

TEST(SystemPlan, ComposesAgainUnlessTheSourcesAreKnownAndSettled) {
  // A previous build that recorded system "s" from /in/s with one file among its sources.
  BuildState previous;
  SystemMemory& known = previous.systems["s"];
  known.sourceFolder = "/in/s";
  known.sources = {{"system.json", SourceItem::file, identity(1)}};

  // A record is returned only when both the name and the source folder match; the same name from
  // another folder gives null.
  EXPECT_EQ(previousSystem(previous, "s", "/in/s"), &known);
  EXPECT_EQ(previousSystem(previous, "s", "/elsewhere/s"), nullptr);
  EXPECT_EQ(previousSystem(previous, "t", "/in/t"), nullptr);

  // True only for a record whose sources equal the current ones; a changed identity, an empty list
  // or a null record forces a new composition.
  EXPECT_TRUE(compositionAsBefore(&known, known.sources));
  EXPECT_FALSE(compositionAsBefore(nullptr, known.sources));
  EXPECT_FALSE(compositionAsBefore(&known, {{"system.json", SourceItem::file, identity(1, 2)}}));
  EXPECT_FALSE(compositionAsBefore(&known, {}));
  // A record marked racy is not trusted even when its sources still match.
  known.sourcesRacy = true;
  EXPECT_FALSE(compositionAsBefore(&known, known.sources));
}

// --- resources -------------------------------------------------------------

// A system as the previous build left it: resource files by name, each with
// its package, and the packages' output records and listing.
class ResourcePlanning : public ::testing::Test {
 protected:
  // Key of the package's output path, "s/resources/<name>.kel"; it keys both the output records
  // and the listed packages and is handed to planResources as the key function.
  static NameKey packageKey(std::string_view packageName) {
    return nameKey("s/resources/" + std::string(packageName) + ".kel");
  }

  // The previous build read `name` as `input` into package `packageName`
  // with text `text`, and the package is on disk as it left it.
  void remember(const std::string& name, FileIdentity input, const std::string& packageName,
                int text, FileIdentity package) {
    // Position is the count of records so far, so positions follow the order of the remember
    // calls; the package's output record and its listed identity are set equal, so it looks as the
    // build left it.
    ResourceMemory memory;
    memory.input = input;
    memory.packageName = packageName;
    memory.packageHash = digest(text);
    memory.position = before.resources.size();
    before.resources.put(nameKey(name), memory);
    outputs.put(packageKey(packageName), OutputMemory{package, digest(text)});
    packages.push_back({packageKey(packageName), package});
  }

  ResourcePlan plan(const std::vector<ListedResource>& listing, bool known = true) {
    // Both tables are sealed before each planning, which the case loop below does several times;
    // with known false the plan gets no previous record at all.
    before.resources.seal();
    outputs.seal();
    return planResources(listing, known ? &before : nullptr, outputs, packages, packageKey);
  }

  // The previous build's record of the system, whose resources table the plan reads.
  SystemMemory before;
  // Output records of the packages, keyed by packageKey and holding identity and content digest.
  RecordTable<OutputMemory> outputs;
  // The packages as the listing of the target finds them, which tests edit or remove to differ
  // from the records.
  std::vector<ListedPackage> packages;
};

TEST_F(ResourcePlanning, ReadsOnlyWhatTheRecordsCannotVouchFor) {
  // Five files, each read into its own package with distinct text and package identity.
  remember("a.json", identity(1), "a", 11, identity(101));
  remember("b.json", identity(2), "b", 12, identity(102));
  remember("c.json", identity(3), "c", 13, identity(103));
  remember("d.json", identity(4), "d", 14, identity(104));
  remember("e.json", identity(5), "e", 15, identity(105));
  // e's record is marked racy, so its matching input identity is not believed.
  before.resources.find(nameKey("e.json"))->racy = true;
  packages[1].identity = identity(102, 2);                  // b's package was edited by hand
  packages.erase(packages.begin() + 2);                     // c's package was removed
  outputs.find(packageKey("d"))->contentHash = digest(99);  // d's package holds other content

  // f and g were never remembered, so they are new to the plan.
  const ResourcePlan plan = this->plan({{"a.json", identity(1)},
                                        {"b.json", identity(2)},
                                        {"c.json", identity(3)},
                                        {"d.json", identity(4)},
                                        {"e.json", identity(5)},
                                        {"f.json", identity(6)},
                                        {"g.json", identity(7)}});
  // inputUnchanged is true when the input matches a non-racy record, even when the file must be
  // read for its package's sake; racy and new files give false.
  struct Expected {
    ResourceAction action;
    bool inputUnchanged;
  } expected[] = {
      {ResourceAction::keep, true},   // a: nothing changed
      {ResourceAction::read, true},   // b: its package is not as left
      {ResourceAction::read, true},   // c: its package is gone
      {ResourceAction::read, true},   // d: the record says other content
      {ResourceAction::read, false},  // e: racily clean last time
      {ResourceAction::read, false},  // f: new
      {ResourceAction::read, false},  // g: new
  };
  ASSERT_EQ(plan.files.size(), std::size(expected));
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    EXPECT_EQ(plan.files[i].action, expected[i].action) << plan.files[i].name;
    EXPECT_EQ(plan.files[i].inputUnchanged, expected[i].inputUnchanged) << plan.files[i].name;
  }
  // A kept file carries its package's identity from the listing, here 101.
  EXPECT_EQ(plan.files[0].package, identity(101));
  // Indexes into files, in listing order, of every file whose action is read: all but a.
  EXPECT_EQ(plan.toRead, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
  // Two new names make the catalogue differ; removed is 0 because every remembered name is still
  // listed.
  EXPECT_FALSE(plan.catalogueAsBefore);
  EXPECT_EQ(plan.removed, 0u);
}

TEST_F(ResourcePlanning, AChangedInputIsReadAndItsPackageJudgedByContent) {
  remember("a.json", identity(1), "a", 11, identity(101));
  // The same name with version 2 is a changed input, so it must be read.
  const ResourcePlan plan = this->plan({{"a.json", identity(1, 2)}});
  ASSERT_EQ(plan.toRead, std::vector<std::size_t>{0});
  // The apply step asks the plan about the package once it knows the text.
  EXPECT_EQ(plan.unchangedPackage(packageKey("a"), digest(11)), identity(101));
  EXPECT_EQ(plan.unchangedPackage(packageKey("a"), digest(12)), std::nullopt);
  EXPECT_EQ(plan.unchangedPackage(packageKey("z"), digest(11)), std::nullopt);
  // listed tells whether a key is among the packages found in the target.
  EXPECT_TRUE(plan.listed(packageKey("a")));
  EXPECT_FALSE(plan.listed(packageKey("z")));
}

TEST_F(ResourcePlanning, OfFilesSharingAPackageTheLastInListingOrderMakesIt) {
  // Two files make the same package; the record then holds two's text, 12, so only the later
  // file's output matches.
  remember("one.json", identity(1), "shared", 11, identity(101));
  remember("two.json", identity(2), "shared", 12, identity(101));
  outputs.find(packageKey("shared"))->contentHash = digest(12);
  remember("three.json", identity(3), "own", 13, identity(103));
  const ResourcePlan plan = this->plan(
      {{"one.json", identity(1)}, {"two.json", identity(2)}, {"three.json", identity(3)}});
  // The earlier file is superseded by the later one making the same package; files that are the
  // last to make their package are kept.
  EXPECT_EQ(plan.files[0].action, ResourceAction::superseded);
  EXPECT_EQ(plan.files[1].action, ResourceAction::keep);
  EXPECT_EQ(plan.files[2].action, ResourceAction::keep);
  // superseded(i, key) holds when a file after i makes key; three.json, at index 2, makes "own",
  // so it would supersede file 0 but not itself.
  EXPECT_TRUE(plan.superseded(0, packageKey("shared")));
  EXPECT_FALSE(plan.superseded(1, packageKey("shared")));
  EXPECT_TRUE(plan.superseded(0, packageKey("own")));  // were file 0 to make it now
  EXPECT_FALSE(plan.superseded(2, packageKey("own")));
  // Nothing needs reading, and the same names in the same order leave the catalogue as before.
  EXPECT_TRUE(plan.toRead.empty());
  EXPECT_TRUE(plan.catalogueAsBefore);
}

TEST_F(ResourcePlanning, TheCatalogueIsAsBeforeOnlyForTheSameNamesInTheSameOrder) {
  remember("a.json", identity(1), "a", 11, identity(101));
  remember("b.json", identity(2), "b", 12, identity(102));
  // removed counts remembered names no longer listed; a swap removes nothing yet is not as before,
  // a rename counts as one removal, and without a previous build nothing counts as removed.
  struct Case {
    const char* what;
    std::vector<ListedResource> listing;
    bool known;
    bool asBefore;
    std::size_t removed;
  } cases[] = {
      {"unchanged", {{"a.json", identity(1)}, {"b.json", identity(2)}}, true, true, 0},
      {"listed the other way round",
       {{"b.json", identity(2)}, {"a.json", identity(1)}},
       true,
       false,
       0},
      {"one removed", {{"a.json", identity(1)}}, true, false, 1},
      {"all removed", {}, true, false, 2},
      {"one renamed", {{"a.json", identity(1)}, {"c.json", identity(2)}}, true, false, 1},
      {"no previous build", {{"a.json", identity(1)}, {"b.json", identity(2)}}, false, false, 0},
  };
  for (const Case& c : cases) {
    const ResourcePlan plan = this->plan(c.listing, c.known);
    EXPECT_EQ(plan.catalogueAsBefore, c.asBefore) << c.what;
    EXPECT_EQ(plan.removed, c.removed) << c.what;
  }
}

// --- archives --------------------------------------------------------------

TEST(ArchivePlan, TakesEachPieceFromWhereItIsAlready) {
  // A kept piece record naming the file it came from and its offset in the pack.
  const auto piece = [](std::uint64_t offset, FileIdentity file) {
    PieceMemory memory;
    memory.file = file;
    memory.offset = offset;
    return memory;
  };
  std::vector<ListedFile> files;
  // Files f1 to f4; the third value is the key by which kept and written are looked up, equal to
  // the identity's inode.
  for (std::uint64_t i = 1; i <= 4; ++i) files.push_back({"f" + std::to_string(i), identity(i), i});
  RecordTable<PieceMemory> kept;
  kept.put(1, piece(100, identity(1)));     // f1: as kept
  // Version 0 differs from the listed identity(2), so this kept piece no longer matches its file.
  kept.put(2, piece(200, identity(2, 0)));  // f2: changed since
  kept.seal();
  std::map<NameKey, WrittenPackage> written;
  written[3].identity = identity(3);  // f3: written now, piece in memory
  written[3].piece = ArchivePiece{};
  written[4].identity = identity(4);  // f4: written now, piece in the pack
  written[4].stored = piece(400, identity(4));
  // The package written for a file in this build, or null when none was written.
  const auto writtenAs = [&](const ListedFile& file) -> const WrittenPackage* {
    const auto found = written.find(file.key);
    return found != written.end() ? &found->second : nullptr;
  };

  // The cache is usable and no previous system record is given.
  const ArchivePlan plan = planArchive(files, writtenAs, kept, true, nullptr);
  ASSERT_EQ(plan.files.size(), 4u);
  // f1 matches its kept record and takes the stored piece at offset 100; f2's mismatch leaves it
  // to be made.
  EXPECT_EQ(plan.files[0].source, PieceSource::kept);
  EXPECT_EQ(plan.files[0].stored->offset, 100u);
  EXPECT_EQ(plan.files[1].source, PieceSource::make);
  // Written files take the written source; f3 points at the very piece held in memory, f4 at its
  // stored record at 400.
  EXPECT_EQ(plan.files[2].source, PieceSource::written);
  EXPECT_EQ(plan.files[2].inMemory, &*written[3].piece);
  EXPECT_EQ(plan.files[3].source, PieceSource::written);
  EXPECT_EQ(plan.files[3].stored->offset, 400u);
  // Only f2 is left to make, and with no previous record the archive cannot be as before.
  EXPECT_EQ(plan.toMake, std::vector<std::size_t>{1});
  EXPECT_FALSE(plan.archiveAsBefore);

  // Without a usable cache no kept piece is taken.
  const ArchivePlan cacheless = planArchive(files, writtenAs, kept, false, nullptr);
  // Both kept files must now be made, while f3 and f4 still come from what was written.
  EXPECT_EQ(cacheless.files[0].source, PieceSource::make);
  EXPECT_EQ(cacheless.toMake, (std::vector<std::size_t>{0, 1}));
}

TEST(ArchivePlan, TheArchiveMayBeAsBeforeOnlyWithTheSamePiecesInTheSameOrder) {
  // Both files match kept pieces at offsets 100 and 200.
  std::vector<ListedFile> files{{"a", identity(1), 1}, {"b", identity(2), 2}};
  RecordTable<PieceMemory> kept;
  for (std::uint64_t i = 1; i <= 2; ++i) {
    PieceMemory memory;
    memory.file = identity(i);
    memory.offset = 100 * i;
    kept.put(i, memory);
  }
  kept.seal();
  // No file was written in this build, so every piece comes from the cache.
  const auto none = [](const ListedFile&) -> const WrittenPackage* { return nullptr; };
  SystemMemory before;
  // previous holds the piece offsets the last archive was made of; only the exact list 100, 200 in
  // that order counts as before.
  struct Case {
    std::vector<std::uint64_t> previous;
    bool asBefore;
  } cases[] = {
      {{100, 200}, true},
      {{200, 100}, false},
      {{100}, false},
      {{100, 200, 300}, false},
  };
  for (const Case& c : cases) {
    before.archivePieces = c.previous;
    EXPECT_EQ(planArchive(files, none, kept, true, &before).archiveAsBefore, c.asBefore);
  }
  // Without a previous record the archive is never as before.
  EXPECT_FALSE(planArchive(files, none, kept, true, nullptr).archiveAsBefore);
  // c has no kept piece and must be made, so the archive differs even though the first two pieces
  // still match.
  files.push_back({"c", identity(3), 3});  // a piece to make
  before.archivePieces = {100, 200};
  EXPECT_FALSE(planArchive(files, none, kept, true, &before).archiveAsBefore);
}

}  // namespace
}  // namespace kel
