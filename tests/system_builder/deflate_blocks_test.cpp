/*
 * Checks the raw-deflate block helpers against an inflater. zeroRunBlocks gives a short ready-made
 * byte string that inflates to a run of zero bytes. appendStoredBlocks extends a stream that ends
 * in a sync flush with data and zeros as stored blocks. Both are tried after text deflated by
 * syncFlushed, as they follow a piece's headers, and the stored blocks are read back field by
 * field.
 */
#include "system_builder/formats/deflate_blocks.h"

#include <gtest/gtest.h>

#include "system_builder/archive_test_support.h"

#include <random>

namespace kel {
namespace {

// The generator is seeded, so every case gets the same bytes on each run. The cast keeps only the
// low byte of each 32-bit draw.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// Some text deflated by zlib and ended by a sync flush, as a piece's headers are.
std::string syncFlushed(std::string_view text) {
  z_stream stream{};
  // Window bits of -15 make a raw stream with no zlib header or trailer, so blocks appended after
  // it join the same stream.
  deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound covers the compressed data; the extra 16 bytes leave room for the flush's empty
  // block.
  std::string out(deflateBound(&stream, text.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  // A sync flush ends on a byte boundary with an empty stored block whose last four bytes are
  // length 0 and its complement 0xFFFF. The stored-block test reads those bytes back.
  deflate(&stream, Z_SYNC_FLUSH);
  out.resize(out.size() - stream.avail_out);
  deflateEnd(&stream);
  return out;
}

TEST(ZeroRunBlocks, EveryPaddingInflatesToItsZerosInAFewBytes) {
  EXPECT_EQ(zeroRunBlocks(0), "");
  // 511 is the largest count accepted; 512 must throw at the end.
  for (std::size_t count = 1; count < 512; ++count) {
    SCOPED_TRACE(count);
    const std::string_view blocks = zeroRunBlocks(count);
    // Alone: a distance into earlier output would fail here.
    EXPECT_EQ(test::inflateRaw(blocks), std::string(count, '\0'));
    EXPECT_LE(blocks.size(), 8u);  // a level-6 compressor with a sync flush takes up to 12
  }
  // After other blocks, as in a piece.
  const std::string before = syncFlushed("header");
  // Here the zero blocks follow the flush's empty block, so they must decode in the middle of a
  // stream too.
  EXPECT_EQ(test::inflateRaw(before + std::string(zeroRunBlocks(300))),
            "header" + std::string(300, '\0'));
  EXPECT_THROW(zeroRunBlocks(512), std::out_of_range);
}

TEST(StoredBlocks, DataFollowsASyncFlushInBlocksOfAtMost65535Bytes) {
  struct Case {
    std::size_t dataSize;
    std::size_t zeros;
    std::size_t blocks;
  };
  // Each case gives the data bytes, the zeros after them and the stored blocks expected. A block's
  // 16-bit length holds at most 65535, so 65536 bytes need two blocks, and so do 65535 bytes plus
  // one zero. 200000 + 300 = 200300 bytes need four, since 3 × 65535 = 196605.
  const Case cases[] = {
      {0, 0, 0},     {1, 0, 1},     {0, 3, 1},        {65535, 0, 1},
      {65536, 0, 2}, {65535, 1, 2}, {200000, 300, 4},
  };
  const std::string start = syncFlushed("tar header");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dataSize) + " + " + std::to_string(c.zeros));
    // Seeding with the size gives each case its own repeatable bytes.
    const std::string data = randomBytes(c.dataSize, static_cast<unsigned>(c.dataSize));
    const std::string stored = data + std::string(c.zeros, '\0');
    std::string deflated = start;
    appendStoredBlocks(deflated, data, c.zeros);
    EXPECT_EQ(test::inflateRaw(deflated), "tar header" + stored);
    // With nothing to store, the stream must stay exactly as flushed.
    if (c.blocks == 0) {
      EXPECT_EQ(deflated, start);
      continue;
    }
    // The flush's empty block takes the first length; every later block
    // costs one header byte and its length and complement.
    EXPECT_EQ(deflated.size(), start.size() + stored.size() + 5 * (c.blocks - 1));
    // Back up over the flush's length and complement: the first block's length is read from there.
    std::size_t at = start.size() - 4;
    for (std::size_t block = 0; block < c.blocks; ++block) {
      SCOPED_TRACE(block);
      if (block > 0) {
        // A later block starts with a header byte of 0: a non-final stored block, with its padding
        // bits filling the byte.
        EXPECT_EQ(deflated[at++], '\0');
      }
      // For 200300 bytes, blocks 0 to 2 hold 65535 each and block 3 holds the remaining 4695.
      const std::size_t length = std::min<std::size_t>(65535, stored.size() - 65535 * block);
      const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(deflated[at + i]); };
      EXPECT_EQ(byte(0) | byte(1) << 8, length);
      EXPECT_EQ(byte(2) | byte(3) << 8, 0xFFFF ^ length);
      at += 4;
      EXPECT_TRUE(deflated.compare(at, length, stored, 65535 * block, length) == 0);
      at += length;
    }
    // Nothing may follow the last block.
    EXPECT_EQ(at, deflated.size());
  }
}

// Both streams lack the flush's trailing length and complement for the first block to take over,
// so both calls must throw.
TEST(StoredBlocks, NeedASyncFlushBefore) {
  std::string deflated(zeroRunBlocks(100));
  EXPECT_THROW(appendStoredBlocks(deflated, "data"), std::logic_error);
  std::string empty;
  EXPECT_THROW(appendStoredBlocks(empty, "data"), std::logic_error);
}

}  // namespace
}  // namespace kel
