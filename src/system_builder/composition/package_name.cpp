#include "package_name.h"

#include "base/file_io.h"
#include "base/unicode_text.h"
#include "snake_case.h"

#include <algorithm>
#include <cstdint>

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
  return name.size() <= kLongestPackageName &&
         name.find_first_of(std::string_view("\0/", 2)) == std::string_view::npos &&
         isValidUtf8(name);
}

}  // namespace kel
