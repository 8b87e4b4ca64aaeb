/*
 * Tests for TarWriter and tarNameBytes. Each test collects the writer's output callback into a
 * string, then checks raw header bytes or parses the image back with readTar from the support
 * header. The cases cover the v7 header layout, padding to 512-byte blocks and the 1024-byte end
 * marker, and long names written as a separate ././@LongLink header of type 'L'. They also cover
 * names turned into one byte per character when every character is at most U+00FF.
 */
#include "system_builder/formats/tar_writer.h"

#include "archive_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

namespace kel {
namespace {

using test::headerChecksum;
using test::readTar;

// Writes one entry and then calls finish, so the returned image always ends with the end marker.
std::string archiveOf(std::string_view name, std::string_view data, std::int64_t mtime) {
  std::string image;
  TarWriter tar([&image](std::string_view bytes) { image.append(bytes); });
  tar.addEntry(name, data, mtime);
  tar.finish();
  return image;
}

// Overwrites bytes in place, so the header keeps its length as long as offset plus size stays
// within it.
void put(std::string& header, std::size_t offset, std::string_view bytes) {
  header.replace(offset, bytes.size(), bytes);
}

// Every byte of one header, built by hand from the field table.
TEST(TarWriter, HeaderIsByteExactV7Layout) {
  const std::string image = archiveOf("resources/a.kel", "hello", 1700000000);
  // 512 for the header, plus "hello" padded to one 512-byte block, plus the 1024-byte end marker,
  // gives 2048.
  ASSERT_EQ(image.size(), 512u + 512u + 1024u);

  std::string expected(512, '\0');
  put(expected, 0, "resources/a.kel");
  put(expected, 100, std::string_view("0000644\0", 8));
  put(expected, 108, std::string_view("0000000\0", 8));
  put(expected, 116, std::string_view("0000000\0", 8));
  put(expected, 124, std::string_view("00000000005\0", 12));
  put(expected, 136, std::string_view("14524770400\0", 12));  // 1700000000 in octal
  put(expected, 156, "0");
  char checksum[9];
  // The checksum is computed only after every other field is set, then stored as six octal digits
  // followed by a NUL and a space.
  std::snprintf(checksum, sizeof checksum, "%06o", static_cast<unsigned>(headerChecksum(expected)));
  put(expected, 148, std::string_view(checksum, 6));
  put(expected, 154, std::string_view("\0 ", 2));

  EXPECT_EQ(image.substr(0, 512), expected);
  EXPECT_EQ(image.substr(512, 5), "hello");
  // The 5 data bytes leave 507 bytes of padding, followed by the 1024 zero bytes of the end
  // marker.
  EXPECT_EQ(image.substr(517), std::string(507 + 1024, '\0'));
}

// Returns a UTF-8 name of length + 1 bytes, which is exactly length characters because "é" counts
// once. For example, 100 gives 101 bytes and 100 characters.
std::string latin1Name(std::size_t length) {
  // "é" is two UTF-8 bytes but one header byte.
  std::string name = "r\xC3\xA9/";
  while (name.size() < length + 1) name += 'x';
  return name;
}

// One row of EntryLayoutEdgeCases; imageSize counts header, data blocks, any long-name blocks and
// the end marker.
struct LayoutCase {
  const char* label;
  std::string name;  // UTF-8, as given to the writer
  std::size_t dataSize;
  std::string headerBytes;  // the name as it must appear in the archive
  std::size_t imageSize;    // whole archive, end marker included
  bool longName;
};

TEST(TarWriter, EntryLayoutEdgeCases) {
  const std::string name100(100, 'n');
  const std::string name101 = std::string(100, 'n') + "X";
  const std::string euro = "\xE2\x82\xAC";  // U+20AC, above U+00FF
  std::string euros;
  // At 120 bytes the name overflows the 100-byte field and cannot be narrowed, so that case
  // expects a long name.
  for (int i = 0; i < 40; ++i) euros += euro;  // 40 characters, 120 bytes

  // For example, 513 data bytes need two blocks (512 + 1024 + 1024). A 101-byte name adds a
  // long-name header and one block holding the name in front of the regular header.
  const LayoutCase cases[] = {
      {"empty file: header only", "r/empty", 0, "r/empty", 512 + 1024, false},
      {"one byte", "r/one", 1, "r/one", 512 + 512 + 1024, false},
      {"512 bytes: one block, no padding", "r/full", 512, "r/full", 512 + 512 + 1024, false},
      {"513 bytes: two blocks", "r/over", 513, "r/over", 512 + 1024 + 1024, false},
      {"folder entry", "resources/", 0, "resources/", 512 + 1024, false},
      {"100 characters fill the field", name100, 3, name100, 512 + 512 + 1024, false},
      {"101 characters need a long name", name101, 3, name101, 512 + 512 + 512 + 512 + 1024, true},
      {"100 Latin-1 characters are 100 bytes", latin1Name(100), 0, "r\xE9/" + std::string(97, 'x'),
       512 + 1024, false},
      {"101 Latin-1 characters", latin1Name(101), 0, "r\xE9/" + std::string(98, 'x'),
       512 + 512 + 512 + 1024, true},
      {"above U+00FF: UTF-8 bytes", "r/" + euros, 0, "r/" + euros, 512 + 512 + 512 + 1024, true},
  };
  const std::int64_t mtime = 0x12345678;
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string data(c.dataSize, 'd');
    const std::string image = archiveOf(c.name, data, mtime);
    EXPECT_EQ(image.size(), c.imageSize);
    const auto entries = readTar(image);
    ASSERT_EQ(entries.size(), 1u);
    const test::TarEntry& entry = entries[0];
    EXPECT_EQ(entry.name, c.headerBytes);
    EXPECT_EQ(entry.data, data);
    EXPECT_EQ(entry.mtime, static_cast<std::uint64_t>(mtime));
    EXPECT_EQ(entry.type, '0');
    // The name field holds the first 100 bytes, NUL-filled, without a NUL when full.
    std::string field = c.headerBytes.substr(0, 100);
    field.resize(100, '\0');
    EXPECT_EQ(entry.header.substr(0, 100), field);
    // longNameSize is expected to be the whole name's byte count only when a long-name entry is
    // needed, and zero otherwise.
    EXPECT_EQ(entry.longNameSize, c.longName ? c.headerBytes.size() : 0u);
  }
}

TEST(TarWriter, LongNameEntryHeaderFields) {
  const std::string name = "resources/" + std::string(120, 'z');
  const auto entries = readTar(archiveOf(name, "x", 1));
  ASSERT_EQ(entries.size(), 1u);
  const std::string& header = entries[0].longNameHeader;
  ASSERT_EQ(header.size(), 512u);
  // The long-name header uses a fixed name, zero mode, uid, gid and mtime, and type 'L'.
  EXPECT_EQ(header.substr(0, 100), std::string("././@LongLink") + std::string(87, '\0'));
  EXPECT_EQ(header.substr(100, 8), std::string("0000000\0", 8));
  EXPECT_EQ(header.substr(108, 16), std::string("0000000\0"
                                                "0000000\0",
                                                16));
  // The size is the name's byte count, 10 + 120 = 130, which is 202 in octal.
  EXPECT_EQ(header.substr(124, 12), std::string("00000000202\0", 12));  // 130
  EXPECT_EQ(header.substr(136, 12), std::string("00000000000\0", 12));
  EXPECT_EQ(header[156], 'L');
  EXPECT_EQ(header.substr(154, 2), std::string("\0 ", 2));
  EXPECT_EQ(header.substr(157), std::string(355, '\0'));
}

TEST(TarWriter, EveryHeaderHasFixedFieldsAndValidChecksum) {
  std::string image;
  TarWriter tar([&image](std::string_view bytes) { image.append(bytes); });
  // The current time is used as a realistic mtime for all three entries.
  const std::int64_t before = std::time(nullptr);
  tar.addEntry("resources/", {}, before);
  // This entry combines a 214-byte long name with 70000 data bytes, which spread over 137 blocks.
  tar.addEntry("resources/sub/" + std::string(200, 'q'), std::string(70000, '\xFF'), before);
  // The two ÿ characters become the two bytes 0xFF, as checked below, and the data is a single NUL
  // byte.
  tar.addEntry("resources/\xC3\xBF\xC3\xBF", std::string(1, '\0'), before);
  tar.finish();
  const auto entries = readTar(image);  // checks every checksum
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.header.substr(100, 24), std::string("0000644\0"
                                                        "0000000\0"
                                                        "0000000\0",
                                                        24));
    EXPECT_EQ(entry.header[156], '0');
    EXPECT_EQ(entry.header.substr(154, 2), std::string("\0 ", 2));
    for (std::size_t i = 148; i < 154; ++i)
      EXPECT_TRUE(entry.header[i] >= '0' && entry.header[i] <= '7');
    EXPECT_EQ(entry.header.substr(157), std::string(355, '\0')) << "no magic, link name or prefix";
  }
  EXPECT_EQ(entries[2].name, "resources/\xFF\xFF");
}

TEST(TarWriter, NameBytes) {
  const struct {
    const char* label;
    std::string utf8;
    std::string expected;
  } cases[] = {
      {"ASCII", "resources/a b.kel", "resources/a b.kel"},
      {"Latin-1 letters", "r\xC3\xA9sum\xC3\xA9 \xC3\x9F\xC2\xA0\xC3\xBF",
       "r\xE9sum\xE9 \xDF\xA0\xFF"},
      {"U+0080 and U+00FF bounds", "\xC2\x80\xC3\xBF", "\x80\xFF"},
      {"one character above U+00FF keeps all UTF-8", "\xC3\xA9\xC4\x80", "\xC3\xA9\xC4\x80"},
      {"emoji", "r/\xF0\x9F\x94\xA5.kel", "r/\xF0\x9F\x94\xA5.kel"},
      {"not UTF-8: bytes kept", "r/\xE9t\xE9", "r/\xE9t\xE9"},
      {"lead byte at the end", "r/\xC3", "r/\xC3"},
  };
  // Going by these cases, a name is narrowed to one byte per character only when it is valid UTF-8
  // and every character is at most U+00FF. Otherwise its bytes are kept unchanged.
  for (const auto& c : cases) EXPECT_EQ(tarNameBytes(c.utf8), c.expected) << c.label;
}

}  // namespace
}  // namespace kel
