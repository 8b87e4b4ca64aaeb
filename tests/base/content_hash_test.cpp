// The content hash keys every record a build keeps between builds: a change
// to its results would silently make every saved state foreign. Known
// answers (those of XXH64 with seed 0) pin it, short inputs and a stripe.
#include "base/content_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

TEST(ContentHash, KnownAnswers) {
  struct Case {
    std::string bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xEF46DB3751D8E999ULL},
      {"a", 0xD24EC4F1A98C6E5BULL},
      {"abc", 0x44BC2CF5AD770999ULL},
      // 39 bytes: one 32-byte stripe, then an 8-byte-less tail.
      {"Nobody inspects the spammish repetition", 0xFBCEA83C8A378BF1ULL},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(contentHash(c.bytes), c.hash) << '"' << c.bytes << '"';
  }
}

}  // namespace
}  // namespace kel
