/*
 * Tests the package and archive writers: compressToKel and kelPackageOf store the gzip of the
 * pretty JSON re-encoding, while folderArchiveOf and compressFolderToKel store a gzipped tar of a
 * folder. A build's archive, made at first and again rejoined from kept pieces, is compared to the
 * reference tar image. Failing writes must leave the earlier target and no temporary file.
 * makeSampleFolder and expectedContents are shared by several tests, and ArchiveReadByTools runs
 * GNU tar, gzip and Python over both the reference archive and one rejoined through
 * PieceArchiveWriter, skipping when a tool is absent.
 */
#include "system_builder/formats/package.h"
#include "system_builder/engine/build.h"
#include "system_builder/formats/archive_pieces.h"

#include "support/reference_folder_archive.h"

#include "archive_test_support.h"
#include "support/console_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <map>
#include <sstream>

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::gunzip;
using test::readFile;
using test::readTar;
using test::TempTree;
using test::writeFile;

// ---- the archive a build makes ----------------------------------------------

// What the tests below prove of the reference writer holds for the archives
// builds make from pieces, first and joined again: the same entries in the
// same order, with the same names, types, modes and data; times aside.
TEST(FolderArchive, ABuildsArchiveIsTheReferenceTarImage) {
  TempTree temp;
  const auto resource = [](const std::string& id, const std::string& name, int value) {
    return R"({"resource_id": ")" + id + R"(", "name": ")" + name +
           R"(", "updated_at": "2026-01-01", "v": )" + std::to_string(value) + "}";
  };
  // Larger than the deflate window, and not all alike.
  const auto letters = [](std::size_t size) {
    std::string text(size, 'a');
    std::uint32_t state = 7;
    // A fixed seed makes the letters vary but come out the same on every run, so both rounds and
    // the reference see identical data.
    for (char& c : text) c = static_cast<char>('a' + (state = state * 1103515245 + 12345) % 26);
    return text;
  };
  const auto writeInput = [&](int value) {
    writeFile(temp / "in/alpha/system.kel.json", R"({"id": "alpha", "name": "Alpha"})");
    writeFile(temp / "in/alpha/resources/a.json", resource("spell", "Fire", value));
    // In the JSON text the backslash is escaped, so the decoded id and name each hold one
    // backslash.
    writeFile(temp / "in/alpha/resources/b.json", resource("a\\\\b", "c\\\\d", 2));
    // A 150-character name is longer than the 100-byte name field of a tar header, so long names
    // are covered.
    writeFile(temp / "in/alpha/resources/c.json", resource("long", std::string(150, 'n'), 3));
    writeFile(temp / "in/alpha/resources/d.json", resource("big", letters(70000), 4));
  };
  const auto entriesOf = [](const std::string& member) {
    std::vector<std::string> described;
    for (const test::TarEntry& entry : readTar(gunzip(member))) {
      // Name, type, mode and data; the time and so the checksum aside.
      described.push_back(entry.name + " " + std::string(1, entry.type) + " " +
                          entry.header.substr(100, 8) + " " + entry.data);
    }
    return described;
  };
  BuildOptions options;
  options.stateFolder = temp / "state";
  options.timestampGranularity = std::chrono::nanoseconds(0);
  // Round 2 rewrites a.json with value 2 and builds into the same state folder, so its archive is
  // joined from pieces kept by round 1.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round == 1 ? "made" : "joined from kept pieces");
    writeInput(round);
    {
      test::ConsoleCapture quiet;
      buildAll(temp / "in", temp / "T", options);
    }
    const auto built = entriesOf(readFile(temp / "T/alpha/resources.kel.gzip"));
    EXPECT_EQ(built, entriesOf(folderArchiveOf(temp / "T/alpha/resources")));
    // Five entries: the folder entry plus one for each of the four resources writeInput makes.
    EXPECT_EQ(built.size(), 5u);
  }
}

// ---- package files ---------------------------------------------------------

TEST(CompressToKel, PackageHoldsThePrettyReEncoding) {
  const std::string pretty =
      "{\n"
      "  \"name\": \"Fire \xC3\xA9 \xF0\x9F\x94\xA5\",\n"
      "  \"cost\": 1.5,\n"
      "  \"level\": 3,\n"
      "  \"tags\": [\n"
      "    \"a\",\n"
      "    \"b\"\n"
      "  ],\n"
      "  \"empty\": {},\n"
      "  \"none\": []\n"
      "}";
  const char* sources[] = {
      "{\"name\":\"Fire \xC3\xA9 "
      "\xF0\x9F\x94\xA5\",\"cost\":1.50,\"level\":3,\"tags\":[\"a\",\"b\"],"
      "\"empty\":{},\"none\":[]}",
      "{\n\t\"name\" : \"Fire \\u00e9 \\ud83d\\udd25\",\n\t\"cost\" : 15e-1,\n\t\"level\" : 3,\n"
      "\t\"tags\" : [ \"a\" , \"b\" ],\n\t\"empty\" : { },\n\t\"none\" : [ ]\n}\n",
  };
  TempTree temp;
  for (const char* source : sources) {
    SCOPED_TRACE(source);
    writeFile(temp / "source.json", source);
    compressToKel(temp / "source.json",
                  temp / "out" / "sub" / "system.kel");  // parents are created
    const std::string package = readFile(temp / "out" / "sub" / "system.kel");
    EXPECT_EQ(package.substr(0, 4), std::string("\x1F\x8B\x08\x00", 4));
    EXPECT_EQ(package.substr(8, 2), std::string("\x00\xFF", 2));
    // Both sources, with different spacing, number spellings and string escapes, must yield byte
    // for byte the same pretty text.
    EXPECT_EQ(gunzip(package), pretty);
  }
}

TEST(CompressToKel, FailureLeavesTheEarlierPackage) {
  TempTree temp;
  const fs::path target = temp / "out" / "system.kel";
  writeFile(target, "earlier package");
  // The trailing comma makes this invalid JSON, so compressToKel throws before replacing the
  // target.
  writeFile(temp / "bad.json", "{\"name\": \"Fire\",}");
  EXPECT_THROW(compressToKel(temp / "bad.json", target), std::runtime_error);
  EXPECT_THROW(compressToKel(temp / "missing.json", target), std::runtime_error);
  EXPECT_EQ(readFile(target), "earlier package");
  // Only the target file may remain in the folder after both failures.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp / "out"), fs::directory_iterator()), 1)
      << "no temporary file may stay behind";
}

TEST(KelPackageOf, IsTheGzipOfThePrettyText) {
  const JsonValue document = decodeJson("{\"a\":[1,2.50,{\"b\":null}]}");
  // The same gzip-of-pretty-text rule as compressToKel, applied to an in-memory document.
  EXPECT_EQ(gunzip(kelPackageOf(document)), prettyJson(document));
}

// ---- folder archives -------------------------------------------------------

struct FolderCase {
  const char* label;
  std::vector<std::pair<std::string, std::size_t>> files;  // name below the folder, size
  std::size_t tarSize;
};

TEST(FolderArchive, TarImageSizes) {
  // Sizes are of the tar after gunzip: 512 for the folder header plus 1024 for the end marker,
  // then each file's header and its data padded to whole 512-byte blocks; 513 bytes take two data
  // blocks.
  const FolderCase cases[] = {
      {"empty folder: folder header and end marker", {}, 1536},
      {"0-byte file: header only", {{"empty.kel", 0}}, 1536 + 512},
      {"512-byte file: one block, no padding", {{"full.kel", 512}}, 1536 + 1024},
      {"513-byte file: two blocks", {{"over.kel", 513}}, 1536 + 512 + 1024},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree temp;
    const fs::path folder = temp / "resources";
    fs::create_directories(folder);
    for (const auto& [name, size] : c.files) writeFile(folder / name, std::string(size, 'k'));

    const auto before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::string tar = gunzip(folderArchiveOf(folder));
    const auto after = static_cast<std::uint64_t>(std::time(nullptr));
    EXPECT_EQ(tar.size(), c.tarSize);
    const auto entries = readTar(tar);
    ASSERT_EQ(entries.size(), 1 + c.files.size());
    EXPECT_EQ(entries[0].name, "resources/");
    EXPECT_EQ(entries[0].size, 0u);
    // The folder entry is expected with the regular-file type and a size of zero, despite the
    // trailing slash in its name.
    EXPECT_EQ(entries[0].type, '0');
    // Mode 0000644 in octal, ended by a NUL in the eighth byte.
    EXPECT_EQ(entries[0].header.substr(100, 8), std::string("0000644\0", 8));
    // The folder entry's time must lie between the clock readings taken around the call.
    EXPECT_GE(entries[0].mtime, before);
    EXPECT_LE(entries[0].mtime, after);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      EXPECT_EQ(entries[i + 1].name, "resources/" + c.files[i].first);
      EXPECT_EQ(entries[i + 1].data, std::string(c.files[i].second, 'k'));
    }
  }
}

// What a folder holds and what its archive must show for it.
struct ArchivedFile {
  std::string path;         // UTF-8, below the archived folder
  // archiveName may differ in bytes from path: one sample expects another byte form of its name in
  // the header than its UTF-8 path, as its data label says.
  std::string archiveName;  // header bytes, with the folder's name in front
  std::string data;
};

std::vector<ArchivedFile> sampleFiles() {
  return {
      {"a.kel", "resources/a.kel", "{\"id\": 1}"},
      // Named like temporary files, but nothing says whose: content as well.
      {".kel-tmp.a.kel.123-0", "resources/.kel-tmp.a.kel.123-0", "the user's"},
      {"sub/.kel-tmp.0123456789abcdef.1", "resources/sub/.kel-tmp.0123456789abcdef.1", "too"},
      {"sub/deeper/b.json", "resources/sub/deeper/b.json", std::string(513, 'b')},
      {"sub/" + std::string(150, 'l') + ".kel", "resources/sub/" + std::string(150, 'l') + ".kel",
       "long"},
      {"r\xC3\xA9sum\xC3\xA9.kel", "resources/r\xE9sum\xE9.kel", "latin-1 name"},
      {"\xE2\x82\xAC_\xF0\x9F\x94\xA5.kel", "resources/\xE2\x82\xAC_\xF0\x9F\x94\xA5.kel",
       "utf-8 name"},
      {"zero.kel", "resources/zero.kel", ""},
      {"big.bin", "resources/big.bin",
       test::mixedData(3 * 1024 * 1024, 5)},  // several parallel blocks
  };
}

// A folder "resources" with the sample files, plus what must stay out of the
// archive and links that must be followed.
fs::path makeSampleFolder(const TempTree& temp) {
  const fs::path folder = temp / "resources";
  for (const auto& file : sampleFiles()) writeFile(folder / file.path, file.data);
  fs::create_directories(folder / "empty_sub");
  writeFile(temp / "outside" / "linked.kel", "through a file link");
  writeFile(temp / "outside_dir" / "inner.kel", "through a folder link");
  // The file link and folder link must be followed and archived with the target's content; the
  // broken link is left out of expectedContents, as is empty_sub.
  fs::create_symlink(temp / "outside" / "linked.kel", folder / "link.kel");
  fs::create_directory_symlink(temp / "outside_dir", folder / "linked_dir");
  fs::create_symlink(temp / "nowhere", folder / "broken.kel");
  return folder;
}

std::map<std::string, std::string> expectedContents() {
  std::map<std::string, std::string> expected;
  for (const auto& file : sampleFiles()) expected[file.archiveName] = file.data;
  expected["resources/link.kel"] = "through a file link";
  expected["resources/linked_dir/inner.kel"] = "through a folder link";
  return expected;
}

TEST(FolderArchive, HoldsEveryRegularFileFollowingLinks) {
  TempTree temp;
  const fs::path folder = makeSampleFolder(temp);
  const auto begun = static_cast<std::uint64_t>(std::time(nullptr));
  // A trailing separator names the same folder.
  for (const fs::path& given : {folder, folder / ""}) {
    SCOPED_TRACE(given.string());
    const auto entries = readTar(gunzip(folderArchiveOf(given)));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "resources/");
    std::map<std::string, std::string> archived;
    for (std::size_t i = 1; i < entries.size(); ++i) {
      EXPECT_NE(entries[i].name.back(), '/') << "sub-folders get no entry";
      EXPECT_GE(entries[i].mtime, begun);
      // emplace returns false on a repeated name, so any duplicate entry fails here.
      EXPECT_TRUE(archived.emplace(entries[i].name, entries[i].data).second) << entries[i].name;
    }
    EXPECT_TRUE(archived == expectedContents());
  }
}

TEST(FolderArchive, BackslashesInNamesBecomeSlashes) {
  TempTree temp;
  writeFile(temp / "res" / "a\\b.kel", "x");
  const auto entries = readTar(gunzip(folderArchiveOf(temp / "res")));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "res/a/b.kel");
}

TEST(CompressFolderToKel, WritesTheArchiveAndFailsOnAMissingFolder) {
  TempTree temp;
  writeFile(temp / "resources" / "a.kel", "a");
  const fs::path target = temp / "system" / "resources.kel.gzip";
  compressFolderToKel(temp / "resources", target);
  const auto entries = readTar(gunzip(readFile(target)));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "resources/a.kel");

  writeFile(target, "earlier archive");
  // Both a missing path and a path naming a regular file must throw, and neither may touch the
  // earlier archive.
  EXPECT_THROW(compressFolderToKel(temp / "missing", target), fs::filesystem_error);
  EXPECT_THROW(compressFolderToKel(temp / "resources" / "a.kel", target), fs::filesystem_error);
  EXPECT_EQ(readFile(target), "earlier archive");
}

// ---- standard tools read what we write -------------------------------------

// Both the reference writer's archive and one joined from pieces, as builds
// make them (the entries of the first, each piece made alone).
class ArchiveReadByTools : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    folder_ = makeSampleFolder(temp_);
    archive_ = temp_ / "out" / "resources.kel.gzip";
    compressFolderToKel(folder_, archive_);
    // With the parameter false the reference archive is tested as written; with true it is
    // replaced by one joined from pieces.
    if (!GetParam()) return;
    // All entries are read into memory first, since the writer below reopens the same path.
    const auto entries = readTar(gunzip(readFile(archive_)));
    AtomicFile out(archive_);
    PieceArchiveWriter writer(out);
    for (const test::TarEntry& entry : entries)
      writer.add(archivePieceOf(entry.name, entry.data, static_cast<std::int64_t>(entry.mtime)));
    writer.finish();
  }
  std::string quoted(const fs::path& path) const { return test::shellQuoted(path.string()); }

  TempTree temp_;
  fs::path folder_;
  fs::path archive_;
};

TEST_P(ArchiveReadByTools, GnuTarListsAndExtracts) {
  if (!test::haveTool("tar --version") || !test::haveTool("gzip --version"))
    GTEST_SKIP() << "no GNU tar/gzip";
  // gzip -t checks that the whole stream decompresses and its trailer matches.
  EXPECT_EQ(test::runShell("gzip -t " + quoted(archive_) + " 2>&1").exitCode, 0);

  // LC_ALL=C and literal quoting make tar print name bytes unchanged, so they can be compared with
  // the header bytes in expectedContents.
  const auto listing =
      test::runShell("LC_ALL=C tar --quoting-style=literal -tvzf " + quoted(archive_) + " 2>&1");
  ASSERT_EQ(listing.exitCode, 0) << listing.out;
  std::map<std::string, std::uint64_t> listed;  // name -> size
  std::istringstream lines(listing.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string mode, owner, date, time;
    std::uint64_t size = 0;
    // A verbose listing line holds mode, owner/group, size, date and time, then the name as the
    // rest of the line.
    fields >> mode >> owner >> size >> date >> time;
    std::string name;
    std::getline(fields >> std::ws, name);
    // Owner and group must both be numeric zero.
    EXPECT_EQ(owner, "0/0") << line;
    listed[name] = size;
  }
  // The listing also shows the folder entry with size zero.
  std::map<std::string, std::uint64_t> expected{{"resources/", 0}};
  for (const auto& [name, data] : expectedContents()) expected[name] = data.size();
  EXPECT_TRUE(listed == expected) << listing.out;

  const fs::path extracted = temp_ / "extracted";
  fs::create_directories(extracted);
  const auto extract =
      test::runShell("tar -xzf " + quoted(archive_) + " -C " + quoted(extracted) + " 2>&1");
  ASSERT_EQ(extract.exitCode, 0) << extract.out;
  for (const auto& [name, data] : expectedContents()) {
    EXPECT_TRUE(readFile(extracted / name) == data) << name;
  }
}

TEST_P(ArchiveReadByTools, PythonGzipAndTarfileRead) {
  if (!test::haveTool("python3 -c 'import gzip, tarfile'")) GTEST_SKIP() << "python3 not available";
  const fs::path script = temp_ / "read.py";
  // The script prints each member's name bytes in hex, its size and the CRC-32 of its content, so
  // names that are not UTF-8 compare byte for byte and members without data read as empty.
  writeFile(script,
            "import gzip, io, os, sys, tarfile, zlib\n"
            "data = gzip.decompress(open(sys.argv[1], 'rb').read())\n"
            "with tarfile.open(fileobj=io.BytesIO(data), mode='r:') as archive:\n"
            "    for member in archive.getmembers():\n"
            "        f = archive.extractfile(member)\n"
            "        content = f.read() if f else b''\n"
            "        print(os.fsencode(member.name).hex(), member.size, zlib.crc32(content))\n");
  const auto run = test::runShell("python3 " + quoted(script) + " " + quoted(archive_) + " 2>&1");
  ASSERT_EQ(run.exitCode, 0) << run.out;

  auto hex = [](std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Appends two characters per byte, high nibble first, matching the lowercase hex Python
    // prints.
    for (unsigned char c : bytes) text += {digits[c >> 4], digits[c & 15]};
    return text;
  };
  std::map<std::string, std::string> expected{{hex("resources/"), "0 0"}};
  for (const auto& [name, data] : expectedContents()) {
    // zlib's crc32_z from a start of 0 gives the same CRC-32 value as Python's zlib.crc32.
    const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    expected[hex(name)] = std::to_string(data.size()) + " " + std::to_string(crc);
  }
  std::map<std::string, std::string> read;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first space: the hex name becomes the key, and "size crc" the value.
    const auto space = line.find(' ');
    read[line.substr(0, space)] = line.substr(space + 1);
  }
  EXPECT_TRUE(read == expected) << run.out;
}

// Instantiates the suite twice, naming the cases Reference and JoinedFromPieces after the
// parameter.
INSTANTIATE_TEST_SUITE_P(Archives, ArchiveReadByTools, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "JoinedFromPieces" : "Reference";
                         });

}  // namespace
}  // namespace kel
