// The build state's bytes: what goes in comes out, the header tells the
// length of the whole and what its records can need, any change to the bytes
// is refused, and so is a state that holds what no build writes, however
// true its checksum.
#include "system_builder/engine/build_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "base/content_digest.h"

namespace kel {
namespace {

// Fills every kind of record, with non-ASCII console lines, a quoted abbreviation and an archive
// offset of 2^40, past 32 bits.
BuildState sampleState() {
  BuildState state;
  state.target = "/work/out";
  state.targetDevice = 7;
  state.targetInode = 1234567;
  state.pack = "pack-3";
  state.packLength = 1 << 20;
  state.outputs.put(nameKey("systems.json"),
                    OutputMemory{{1, 2, 3, 4, 5}, contentDigest("systems text")});
  state.pieces.put(nameKey("alpha/resources/a.kel"),
                   PieceMemory{{6, 7, 8, 9, 10}, 300, 4000, 0x1234, 0x5678, 5120});
  SystemMemory& system = state.systems["alpha"];
  system.sourceFolder = "/work/in/alpha";
  system.sources = {{"system", SourceItem::folder, {}},
                    {"system/a.json", SourceItem::file, {1, 1, 1, 1, 1}}};
  system.lines = {"[builder] Using resource instances dir: x", "[builder] ✅ ünïcode"};
  system.hasData = true;
  system.id = "alpha";
  system.name = "Alpha";
  system.abbreviation = "\"A\"";
  system.documentHash = contentDigest("document");
  ResourceMemory resource;
  resource.packageName = "spell_fire";
  resource.inputHash = contentDigest("input");
  resource.packageHash = contentDigest("text");
  resource.entryText = "    {\"id\": \"fire\"}";
  system.resources.put(nameKey("fire.json"), resource);
  system.archivePieces = {0, 300, 1ULL << 40};
  return state;
}

// Writes value as 8 little-endian bytes at `at`, for forging header fields in place.
void put64(std::string& bytes, std::size_t at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

TEST(BuildState, EncodesToExactlyTheLengthItsHeaderGivesAndDecodesBack) {
  BuildState state = sampleState();
  const std::string bytes = encodeBuildState(state);
  // The header alone gives the total length, and here it equals the encoding's size.
  EXPECT_EQ(buildStateLength(bytes), bytes.size());
  EXPECT_EQ(bytes.capacity(), bytes.size());  // made in one block of the exact size
  std::optional<BuildState> decoded = decodeBuildState(bytes);
  ASSERT_TRUE(decoded);
  // Re-encoding the decoded state gives the same bytes, so every field survives the round trip.
  EXPECT_EQ(encodeBuildState(*decoded), bytes);
  EXPECT_EQ(decoded->pieces.find(nameKey("alpha/resources/a.kel"))->packedCrc, 0x5678u);
  EXPECT_EQ(decoded->systems.at("alpha").archivePieces, state.systems.at("alpha").archivePieces);
  EXPECT_EQ(decoded->systems.at("alpha").resources.find(nameKey("fire.json"))->packageHash,
            contentDigest("text"));
}

TEST(BuildState, AnyChangedByteOrLengthIsRefused) {
  BuildState state = sampleState();
  const std::string bytes = encodeBuildState(state);
  // Flips the lowest bit of each byte in turn, header included; each such change must be refused.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    std::string changed = bytes;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_FALSE(decodeBuildState(changed)) << "byte " << at;
  }
  // One byte too many or too few is refused, and a header one byte short yields no length.
  EXPECT_FALSE(decodeBuildState(bytes + '\0'));
  EXPECT_FALSE(decodeBuildState(bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(buildStateLength(bytes.substr(0, kBuildStateHeaderSize - 1)));
}

// The header alone refuses a length that its counts cannot need, or that is
// beyond the ceiling whatever they say: such a file is never read further.
TEST(BuildState, TheHeaderRefusesALengthItsRecordsCannotNeed) {
  BuildState state = sampleState();
  // Only the header is kept; buildStateLength must decide from it alone.
  const std::string header = encodeBuildState(state).substr(0, kBuildStateHeaderSize);
  // The length field starts at byte 12; the last 8 header bytes hold the count of text bytes.
  constexpr std::size_t kLengthAt = 8 + 4;
  constexpr std::size_t kTextBytesAt = kBuildStateHeaderSize - 8;
  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
    bool refused;
  } cases[] = {
      {"as written", [](std::string&) {}, false},
      {"1 TiB for a few records", [](std::string& h) { put64(h, kLengthAt, 1ULL << 40); }, true},
      {"64 KiB for a few records", [](std::string& h) { put64(h, kLengthAt, 1 << 16); }, true},
      {"64 KiB, and texts to fill it",
       [](std::string& h) {
         put64(h, kLengthAt, 1 << 16);
         put64(h, kTextBytesAt, 1 << 16);
       },
       false},
      {"the ceiling and one byte, with counts to need it",
       [](std::string& h) {
         // Past kLargestBuildState the length is refused even with counts that would need it.
         put64(h, kLengthAt, kLargestBuildState + 1);
         put64(h, kTextBytesAt, std::numeric_limits<std::uint64_t>::max());
       },
       true},
      {"counts that overflow when added up",
       [](std::string& h) {
         put64(h, kLengthAt, 1 << 16);
         for (std::size_t at = kLengthAt + 8; at < kBuildStateHeaderSize; at += 8)
           put64(h, at, std::numeric_limits<std::uint64_t>::max());
       },
       false},
  };
  for (const Case& c : cases) {
    std::string changed = header;
    c.change(changed);
    EXPECT_EQ(!buildStateLength(changed).has_value(), c.refused) << c.what;
  }
}

// Whatever a state names is refused unless a build could have written it:
// the checksum is true for each of these, as anyone can make it.
TEST(BuildState, AStateHoldingWhatNoBuildWritesIsRefused) {
  // encodeBuildState computes the checksum afresh, so each forged state reaches decoding with a
  // valid checksum and must be refused on its content.
  struct Case {
    const char* what;
    std::function<void(BuildState&)> change;
  } cases[] = {
      {"a pack name that leaves the folder", [](BuildState& s) { s.pack = "../../../victim.txt"; }},
      {"a pack name of another form", [](BuildState& s) { s.pack = "pack-007"; }},
      {"a pack name that is a path", [](BuildState& s) { s.pack = "pack-1/x"; }},
      {"a piece beyond the pack",
       [](BuildState& s) { s.pieces.begin()->second.offset = s.packLength; }},
      {"a piece whose end wraps around",
       [](BuildState& s) {
         PieceMemory& piece = s.pieces.begin()->second;
         piece.offset = 16;
         piece.length = std::numeric_limits<std::uint64_t>::max() - 8;
       }},
      {"a package name that is a path",
       [](BuildState& s) {
         s.systems["alpha"].resources.begin()->second.packageName = "../../victim";
       }},
      {"a package name too long to be a file",
       [](BuildState& s) {
         s.systems["alpha"].resources.begin()->second.packageName = std::string(300, 'x');
       }},
      {"a package name that is not UTF-8",
       [](BuildState& s) { s.systems["alpha"].resources.begin()->second.packageName = "a\xff"; }},
      {"a catalogue member that is not JSON",
       [](BuildState& s) { s.systems["alpha"].version = "{not json"; }},
  };
  for (const Case& c : cases) {
    BuildState state = sampleState();
    c.change(state);
    EXPECT_FALSE(decodeBuildState(encodeBuildState(state))) << c.what;
  }
  BuildState fine = sampleState();
  // Limits that must still pass: a piece ending exactly at the pack's end and a 251-character
  // package name.
  fine.pieces.begin()->second.offset = fine.packLength - 4000;  // ends where the pack does
  fine.systems["alpha"].resources.begin()->second.packageName = std::string(251, 'x');
  EXPECT_TRUE(decodeBuildState(encodeBuildState(fine)));
}

TEST(BuildState, PackNamesAreTheOnlyNamesPackNumberReads) {
  // packName writes "pack-" and the decimal number; packNumber reads back only that exact form.
  EXPECT_EQ(packName(1), "pack-1");
  EXPECT_EQ(packNumber(packName(1)), 1u);
  EXPECT_EQ(packNumber(packName(18446744073709551ULL)), 18446744073709551ULL);
  // Empty or zero numbers, leading zeros, signs, trailing characters, numbers past 64 bits, other
  // names and paths all give 0, which no pack name carries.
  for (const char* name : {"pack-", "pack-0", "pack-01", "pack--1", "pack-1x", "pack-+1",
                           "pack-99999999999999999999", "state", "../pack-1"})
    EXPECT_EQ(packNumber(name), 0u) << name;
}

}  // namespace
}  // namespace kel
