#include "snake_case.h"

#include "base/unicode_text.h"

#include <vector>

namespace kel {
namespace {

// Whitespace as ECMAScript's \s knows it: WhiteSpace and LineTerminator.
bool isEcmaWhitespace(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Characters that separate words; a run of them becomes one "_".
bool isSeparator(char32_t cp) {
  switch (cp) {
    case U'-':
    case U'/':
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U'\'':
    case U'"':
    case U'`':
      return true;
    default:
      return isEcmaWhitespace(cp);
  }
}

bool isAsciiCapital(char32_t cp) {
  return cp >= U'A' && cp <= U'Z';
}

}  // namespace

// Steps, in order: separator runs become "_"; "_" goes before every A-Z that
// is not the first character (after the first step, so "(Rare)" gives
// "__Rare_"); everything is lower-cased; "_" runs collapse; "_" is trimmed
// from both ends.
std::string toSnakeCase(std::string_view text) {
  // Invalid bytes are kept as they are, like every other character.
  const std::vector<char32_t> codePoints = decodeUtf8(text, /*keepInvalid=*/true);

  std::vector<char32_t> joined;
  joined.reserve(codePoints.size());
  bool inSeparatorRun = false;
  for (const char32_t cp : codePoints) {
    const bool separator = isSeparator(cp);
    if (!separator) {
      joined.push_back(cp);
    } else if (!inSeparatorRun) {
      joined.push_back(U'_');
    }
    inSeparatorRun = separator;
  }

  std::string split;
  split.reserve(joined.size() * 2);
  for (std::size_t i = 0; i < joined.size(); ++i) {
    if (i > 0 && isAsciiCapital(joined[i])) split += '_';
    appendUtf8(split, joined[i]);
  }

  return collapseUnderscores(toLowerUnicode(split));
}

std::string collapseUnderscores(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    if (c == '_' && (result.empty() || result.back() == '_'))
      continue;  // collapse and trim the front
    result += c;
  }
  if (!result.empty() && result.back() == '_') result.pop_back();
  return result;
}

}  // namespace kel
