#include "system_builder/formats/gzip_stream.h"
#include "system_builder/formats/gzip_stream_internal.h"

#include "system_builder/formats/package.h"

#include "archive_test_support.h"
#include "support/test_work_pool.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <ctime>

namespace kel {
namespace {

using test::gunzip;
using test::littleEndian32;
using test::mixedData;

// The raw deflate stream that plain zlib makes at the package settings.
std::string referenceDeflate(std::string_view data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string deflatePart(std::string_view member) {
  return std::string(member.substr(10, member.size() - 18));
}

// Feeds `data` in uneven pieces so block edges fall inside writes, with
// empty (null) views between them as a tar stream writes for empty files.
std::string compressInPieces(std::string_view data, GzipOptions options,
                             std::size_t* blocks = nullptr) {
  GzipStream gzip(options);
  const std::size_t pieces[] = {1, 511, 7, 4096, 100003, 3};
  for (std::size_t i = 0; !data.empty(); ++i) {
    const std::size_t take = std::min(pieces[i % std::size(pieces)], data.size());
    gzip.write(data.substr(0, take));
    gzip.write(std::string_view());
    data.remove_prefix(take);
  }
  std::string member = gzip.finish();
  if (blocks != nullptr) *blocks = GzipStreamInternals::blockCount(gzip);
  return member;
}

TEST(GzipMember, HeaderAndTrailerBytes) {
  for (const std::string& data : {std::string(), std::string("abc"), mixedData(300000, 1)}) {
    SCOPED_TRACE(data.size());
    const auto before = static_cast<std::uint32_t>(std::time(nullptr));
    const std::string member = gzipMember(data);
    const auto after = static_cast<std::uint32_t>(std::time(nullptr));
    ASSERT_GE(member.size(), 18u);
    EXPECT_EQ(member.substr(0, 4), std::string("\x1F\x8B\x08\x00", 4));
    EXPECT_GE(littleEndian32(member, 4), before);
    EXPECT_LE(littleEndian32(member, 4), after);
    EXPECT_EQ(member.substr(8, 2), std::string("\x00\xFF", 2));
    const auto crc = crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    EXPECT_EQ(littleEndian32(member, member.size() - 8), crc);
    EXPECT_EQ(littleEndian32(member, member.size() - 4), data.size());
    EXPECT_EQ(gunzip(member), data);
  }
}

TEST(GzipStream, SmallInputsArePlainLevel6StreamsAndBlocksDoNotDependOnThreads) {
  const std::string data = mixedData(200000, 2);
  // Up to one block: no pool work, the same bytes plain zlib makes.
  std::size_t blocks = 99;
  const std::string small = compressInPieces(data, {.blockSize = data.size()}, &blocks);
  EXPECT_EQ(blocks, 0u);
  EXPECT_EQ(deflatePart(small), referenceDeflate(data));
  // Blocks: the same bytes whether one thread does them all or many share them.
  const std::string alone = compressInPieces(data, {.blockSize = 1000}, &blocks);
  EXPECT_EQ(blocks, 200u);
  EXPECT_EQ(gunzip(alone), data);
  for (unsigned threads : {1u, 2u, 4u}) {
    SCOPED_TRACE(threads);
    const test::TestWorkPool pool(threads);
    EXPECT_EQ(deflatePart(compressInPieces(data, {.blockSize = 1000})), deflatePart(alone));
  }
}

TEST(GzipStream, ParallelBlocksRoundTripAtEveryBoundary) {
  struct Case {
    std::size_t blockSize;
    unsigned threads;
  };
  // Blocks smaller than the 32 KiB window make the dictionary span several
  // earlier blocks; larger ones take it from the previous block alone.
  const Case cases[] = {{1000, 2}, {40000, 2}, {40000, 3}, {65536, 8}};
  for (const Case& c : cases) {
    const std::size_t b = c.blockSize;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, b - 1, b, b + 1, 2 * b,
                                   2 * b + 1, 5 * b + 123, std::size_t{700000}}) {
      SCOPED_TRACE("block " + std::to_string(b) + ", threads " + std::to_string(c.threads) +
                   ", size " + std::to_string(size));
      const std::string data = mixedData(size, static_cast<unsigned>(size));
      const test::TestWorkPool pool(c.threads);
      std::size_t blocks = 0;
      const std::string member = compressInPieces(data, {.blockSize = b}, &blocks);
      EXPECT_EQ(blocks, size <= b ? 0 : (size + b - 1) / b);
      EXPECT_EQ(gunzip(member), data);
      EXPECT_EQ(littleEndian32(member, member.size() - 8),
                crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    }
  }
}

TEST(GzipStream, BlocksReachBackIntoEarlierInput) {
  // A random 20 KB phrase repeated: with the previous 32 KiB as dictionary
  // every block after the first is nearly free; without it each block would
  // have to spell the phrase out again.
  std::string phrase;
  std::mt19937 generator(7);
  for (int i = 0; i < 20000; ++i) phrase.push_back(static_cast<char>(generator()));
  std::string data;
  for (int i = 0; i < 60; ++i) data += phrase;
  const test::TestWorkPool pool(2);
  std::size_t blocks = 0;
  const std::string member = compressInPieces(data, {.blockSize = 65536}, &blocks);
  EXPECT_GT(blocks, 10u);
  EXPECT_EQ(gunzip(member), data);
  EXPECT_LT(member.size(), 2 * phrase.size());
}

TEST(GzipStream, DefaultOptionsSplitLargeInputAndGzipAccepts) {
  if (!test::haveTool("gzip --version")) GTEST_SKIP() << "gzip not installed";
  test::TempTree folder;
  const std::string data = mixedData(5 * 1024 * 1024, 11);
  const test::TestWorkPool pool(4);
  std::size_t blocks = 0;
  const std::string member = compressInPieces(data, {}, &blocks);
  EXPECT_GT(blocks, 1u);
  EXPECT_EQ(gunzip(member), data);

  const auto file = folder / "big.gz";
  test::writeFile(file, member);
  EXPECT_EQ(test::runShell("gzip -t " + test::shellQuoted(file.string()) + " 2>&1").exitCode, 0);
  const auto restored = test::runShell("gzip -dc " + test::shellQuoted(file.string()));
  EXPECT_EQ(restored.exitCode, 0);
  EXPECT_TRUE(restored.out == data) << "gzip restored different bytes";
}

TEST(GzipStream, WritingAfterFinishIsRefused) {
  const test::TestWorkPool pool(2);
  GzipStream gzip({.blockSize = 1000});
  gzip.write(std::string(5000, 'a'));
  EXPECT_EQ(gunzip(gzip.finish()), std::string(5000, 'a'));
  EXPECT_THROW(gzip.write("more"), std::logic_error);
}

}  // namespace
}  // namespace kel
