#include "system_builder/archive_pieces.h"
#include "system_builder/tar_writer.h"

#include <gtest/gtest.h>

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

TEST(ArchivePieces, AnArchiveOfNoEntriesIsTheEndMarker) {
  TempTree tree;
  AtomicFile out(tree / "a.gzip");
  PieceArchiveWriter(out).finish();
  EXPECT_EQ(test::gunzip(TempTree::read(tree / "a.gzip")), std::string(1024, '\0'));
}

}  // namespace
}  // namespace kel
