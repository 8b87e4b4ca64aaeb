// Small helpers for the text of request header fields.
#pragma once

#include <algorithm>
#include <string_view>

namespace kel {

inline bool isOptionalWhitespace(char c) {
  return c == ' ' || c == '\t';
}

// Without the spaces and tabs around it.
inline std::string_view trimmedField(std::string_view text) {
  while (!text.empty() && isOptionalWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isOptionalWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

// ASCII case-insensitive equality, as for tokens such as "bytes".
inline bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace kel
