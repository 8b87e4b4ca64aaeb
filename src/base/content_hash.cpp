/*
 * Computes a 64-bit non-cryptographic hash: inputs of 32 bytes or more are folded through four
 * accumulators, one 8-byte word each per 32-byte stripe, which are then merged; the length is
 * added, the rest is taken as 8-byte words, then at most one 4-byte word, then single bytes, and a
 * final shift-multiply mix spreads every bit.
 */
#include "base/content_hash.h"

#include <cstring>

namespace kel {
namespace {

// Four lanes of multiply-rotate over 32-byte stripes, then an avalanche:
// several bytes per cycle, and every input bit reaches every output bit.
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr std::uint64_t kPrime3 = 0x165667B19E3779F9ULL;
constexpr std::uint64_t kPrime4 = 0x85EBCA77C2B2AE63ULL;
constexpr std::uint64_t kPrime5 = 0x27D4EB2F165667C5ULL;

std::uint64_t rotateLeft(std::uint64_t value, int bits) {
  // Every call passes a count between 1 and 31, so neither shift is by 64.
  return (value << bits) | (value >> (64 - bits));
}

std::uint64_t read64(const unsigned char* at) {
  std::uint64_t value;
  // memcpy allows reads at any alignment within the byte string.
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint32_t read32(const unsigned char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint64_t round(std::uint64_t accumulator, std::uint64_t input) {
  accumulator += input * kPrime2;
  accumulator = rotateLeft(accumulator, 31);
  return accumulator * kPrime1;
}

std::uint64_t mergeRound(std::uint64_t accumulator, std::uint64_t lane) {
  accumulator ^= round(0, lane);
  return accumulator * kPrime1 + kPrime4;
}

}  // namespace

std::uint64_t contentHash(std::string_view bytes) {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = at + bytes.size();
  std::uint64_t hash;
  if (bytes.size() >= 32) {
    // 0 - kPrime1 wraps modulo 2^64, as unsigned arithmetic does.
    std::uint64_t lanes[4] = {kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1};
    for (; end - at >= 32; at += 32) {
      for (int i = 0; i < 4; ++i) lanes[i] = round(lanes[i], read64(at + 8 * i));
    }
    hash = rotateLeft(lanes[0], 1) + rotateLeft(lanes[1], 7) + rotateLeft(lanes[2], 12) +
           rotateLeft(lanes[3], 18);
    for (const std::uint64_t lane : lanes) hash = mergeRound(hash, lane);
  } else {
    // Empty input skips every loop, so its hash is the final mix of kPrime5.
    hash = kPrime5;
  }
  hash += bytes.size();
  // For 45 bytes: one stripe takes 32, this loop one word of 8, the 4-byte step 4, and the last
  // loop the single remaining byte.
  for (; end - at >= 8; at += 8) {
    hash ^= round(0, read64(at));
    hash = rotateLeft(hash, 27) * kPrime1 + kPrime4;
  }
  if (end - at >= 4) {
    hash ^= static_cast<std::uint64_t>(read32(at)) * kPrime1;
    hash = rotateLeft(hash, 23) * kPrime2 + kPrime3;
    at += 4;
  }
  for (; at < end; ++at) {
    hash ^= *at * kPrime5;
    hash = rotateLeft(hash, 11) * kPrime1;
  }
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  hash *= kPrime3;
  hash ^= hash >> 32;
  return hash;
}

}  // namespace kel
