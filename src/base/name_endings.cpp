#include "base/name_endings.h"

#include "base/unicode_text.h"

#include <algorithm>

namespace kel {
namespace {

constexpr std::string_view kJson = ".json";
constexpr std::string_view kKelJson = ".kel.json";

// Drops the last `count` characters (code points) of a UTF-8 text.
std::string dropLastCharacters(std::string_view text, std::size_t count) {
  std::size_t end = text.size();
  while (count > 0 && end > 0) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    --count;
  }
  return std::string(text.substr(0, end));
}

}  // namespace

bool endsWithJsonInAnyCase(std::string_view text) {
  // No character outside ASCII lowers to one of ".json": when the last five
  // bytes are ASCII, they alone decide, and most names need no lowering.
  if (text.size() >= kJson.size()) {
    const std::string_view tail = text.substr(text.size() - kJson.size());
    if (std::all_of(tail.begin(), tail.end(), [](char c) { return (c & 0x80) == 0; })) {
      return std::equal(tail.begin(), tail.end(), kJson.begin(), [](char c, char json) {
        return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == json;
      });
    }
  }
  return toLowerUnicode(text).ends_with(kJson);
}

std::string withoutJsonEndingInAnyCase(std::string_view fileName) {
  const bool kelJson = toLowerUnicode(fileName).ends_with(kKelJson);
  return dropLastCharacters(fileName, kelJson ? kKelJson.size() : kJson.size());
}

std::string withoutJsonEndingInExactCase(std::string_view fileName) {
  for (const std::string_view ending : {kKelJson, kJson}) {
    if (fileName.ends_with(ending))
      return std::string(fileName.substr(0, fileName.size() - ending.size()));
  }
  return std::string(fileName);
}

bool endsWithJsonInExactCase(std::string_view text) {
  return text.ends_with(kJson);
}

}  // namespace kel
