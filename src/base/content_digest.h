// A SHA-256 digest of bytes, for every decision to reuse what a build made
// before: two different contents with one digest cannot be made on purpose,
// as they can for a fast 64-bit hash (see content_hash.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kel {

struct ContentDigest {
  std::array<std::uint8_t, 32> bytes{};
  bool operator==(const ContentDigest&) const = default;
};

ContentDigest contentDigest(std::string_view bytes);

// The digest of several pieces of bytes one after another, as if joined.
class ContentDigester {
 public:
  ContentDigester();
  ~ContentDigester();
  ContentDigester(const ContentDigester&) = delete;
  ContentDigester& operator=(const ContentDigester&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added; the digester starts again empty.
  ContentDigest finish();

 private:
  struct Context;
  Context* context_;
};

}  // namespace kel
