#include "system_builder/formats/archive_pieces.h"
#include "system_builder/formats/tar_writer.h"

#include <gtest/gtest.h>

#include <random>

#include "system_builder/archive_test_support.h"

namespace kel {
namespace {

using test::TempTree;

struct Entry {
  std::string name;
  std::string data;
  std::int64_t time;
};

// The tar image a single writer makes of the same entries.
std::string plainTar(const std::vector<Entry>& entries) {
  std::string tar;
  TarWriter writer([&](std::string_view bytes) { tar.append(bytes); });
  for (const Entry& entry : entries) writer.addEntry(entry.name, entry.data, entry.time);
  writer.finish();
  return tar;
}

TEST(ArchivePieces, JoinedPiecesAreOneGzipMemberOfTheWholeTar) {
  const std::vector<Entry> entries = {
      {"resources/", "", 1000},
      {"resources/a.kel", test::mixedData(70000, 1), 1001},  // larger than the window
      {"resources/" + std::string(120, 'n') + ".kel", "long name", 1002},
      {"resources/empty.kel", "", 1003},
      {"resources/b.kel", std::string(512, 'b'), 1004},
  };
  TempTree tree;
  AtomicFile out(tree / "resources.kel.gzip");
  PieceArchiveWriter archive(out);
  archive.add(archivePieceOf(entries[0].name, entries[0].data, entries[0].time));
  // Pieces given as bytes with their CRC and length, as a build state keeps them.
  for (std::size_t i = 1; i <= 3; ++i) {
    const ArchivePiece piece = archivePieceOf(entries[i].name, entries[i].data, entries[i].time);
    archive.add(std::string_view(piece.deflated), piece.crc, piece.tarLength);
  }
  archive.add(archivePieceOf(entries[4].name, entries[4].data, entries[4].time));
  archive.finish();

  const std::string member = TempTree::read(tree / "resources.kel.gzip");
  EXPECT_EQ(member.substr(0, 4), std::string("\x1F\x8B\x08\x00", 4));
  EXPECT_EQ(member.substr(8, 2), std::string("\x00\xFF", 2));
  EXPECT_EQ(test::gunzip(member), plainTar(entries));  // CRC and length are checked there too
  if (test::haveTool("gzip --version")) {
    EXPECT_EQ(test::runShell("gzip -t " + test::shellQuoted((tree / "resources.kel.gzip").string()))
                  .exitCode,
              0);
  }
}

// Package data is already compressed: a piece carries it verbatim in stored
// blocks of at most 65,535 bytes, and only the headers and padding are coded.
TEST(ArchivePieces, APackagesDataIsStoredAsItIs) {
  struct Case {
    std::string name;
    std::size_t dataSize;
    std::size_t storedBlocks;
  };
  const Case cases[] = {
      {"resources/", 0, 0},
      {"resources/empty.kel", 0, 0},
      {"resources/small.kel", 100, 1},
      {"resources/whole_block.kel", 1024, 1},
      {"resources/" + std::string(150, 'n') + ".kel", 3000, 1},
      {"resources/big.kel", 65535, 1},
      {"resources/bigger.kel", 140000, 3},
  };
  std::mt19937 random(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 30) + " " + std::to_string(c.dataSize));
    std::string data(c.dataSize, '\0');
    for (char& byte : data) byte = static_cast<char>(random());
    const ArchivePiece piece = archivePieceOf(c.name, data, 1700000000);
    const std::string tar = plainTar({{c.name, data, 1700000000}});
    const std::string entry = tar.substr(0, tar.size() - 1024);  // without the end marker
    EXPECT_EQ(test::inflateRaw(piece.deflated), entry);
    EXPECT_EQ(piece.tarLength, entry.size());
    EXPECT_EQ(piece.crc, crc32_z(0, reinterpret_cast<const Bytef*>(entry.data()), entry.size()));

    // Each block of the data, verbatim, in order.
    std::size_t at = 0;
    for (std::size_t block = 0; block < c.storedBlocks; ++block) {
      const std::string_view part = std::string_view(data).substr(65535 * block, 65535);
      const std::size_t found = piece.deflated.find(part, at);
      ASSERT_NE(found, std::string::npos) << "block " << block;
      at = found + part.size();
    }
    // What is not data: a few header and block bytes (a long name adds its
    // own entry), never a search over the data.
    const std::size_t headers = entry.size() > 1024 + c.dataSize ? 2 : 1;
    EXPECT_GE(piece.deflated.size(), data.size() + 5 * c.storedBlocks);
    EXPECT_LE(piece.deflated.size(), data.size() + 5 * c.storedBlocks + 120 * headers);
  }
}

TEST(ArchivePieces, AnArchiveOfNoEntriesIsTheEndMarker) {
  TempTree tree;
  AtomicFile out(tree / "a.gzip");
  PieceArchiveWriter(out).finish();
  EXPECT_EQ(test::gunzip(TempTree::read(tree / "a.gzip")), std::string(1024, '\0'));
}

}  // namespace
}  // namespace kel
