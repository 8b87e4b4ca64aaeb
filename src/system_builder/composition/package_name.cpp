#include "package_name.h"

#include "base/file_io.h"
#include "base/unicode_text.h"
#include "snake_case.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kel {
namespace {

constexpr std::string_view kPackageExtension = ".kel";
constexpr std::size_t kHashDigits = 16;
static_assert(kLongestPackageName + kPackageExtension.size() == kLongestOutputFileName);

// 64-bit FNV-1a: stable across platforms and builds, so a cut name stays the
// same from one build to the next.
std::uint64_t nameHash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::string hexDigits(std::uint64_t value) {
  std::string digits(kHashDigits, '0');
  for (std::size_t i = kHashDigits; i-- > 0; value >>= 4)
    digits[i] = "0123456789abcdef"[value & 15];
  return digits;
}

// The longest start of a valid UTF-8 text that has at most `limit` bytes and
// ends at a character boundary.
std::string_view startWithin(std::string_view text, std::size_t limit) {
  std::size_t end = std::min(limit, text.size());
  while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
    --end;
  return text.substr(0, end);
}

}  // namespace

std::string storablePackageName(std::string_view packageName) {
  std::string name = toValidUtf8(packageName);
  if (name.find_first_of(std::string_view("\0/", 2)) != std::string::npos) {
    std::replace(name.begin(), name.end(), '\0', '_');
    std::replace(name.begin(), name.end(), '/', '_');
    name = collapseUnderscores(name);
  }
  if (name.size() <= kLongestPackageName) return name;
  const std::string hash = "-" + hexDigits(nameHash(name));
  return std::string(startWithin(name, kLongestPackageName - hash.size())) + hash;
}

bool isStorablePackageName(std::string_view name) {
  if (name.size() > kLongestPackageName) return false;
  // Asked of every record of a state: one pass over whole words, which most
  // names (ASCII) pass without a look at each character.
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto hasZeroByte = [](std::uint64_t word) {
    return ((word - kOnes) & ~word & kHighs) != 0;
  };
  std::uint64_t bits = 0;
  std::size_t at = 0;
  for (; at + 8 <= name.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, name.data() + at, sizeof word);
    if (hasZeroByte(word) || hasZeroByte(word ^ (kOnes * '/'))) return false;
    bits |= word;
  }
  for (; at < name.size(); ++at) {
    if (name[at] == '\0' || name[at] == '/') return false;
    bits |= static_cast<unsigned char>(name[at]);
  }
  return (bits & kHighs) == 0 || isValidUtf8(name);
}

}  // namespace kel
