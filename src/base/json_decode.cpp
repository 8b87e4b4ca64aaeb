// JSON decoding on top of boost::json::basic_parser (see json_decoder.h
// for the value builder): here the failure descriptions and decodeJson.
#include "base/json.h"

#include "base/json_decoder.h"

#include <string>
#include <utility>

#include "base/unicode_text.h"

namespace kel {
namespace {

namespace json = boost::json;
using boost::system::error_code;
using Expect = DecodeExpect;

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The last non-space character before `pos`, or '\0' at the start. For "[1, ]" at pos 4 the space
// is skipped and ',' is returned.
char previousToken(std::string_view text, std::size_t pos) {
  while (pos > 0 && isJsonSpace(text[pos - 1])) --pos;
  return pos == 0 ? '\0' : text[pos - 1];
}

// Whether `pos` lies inside a string literal, found by a plain lexical scan.
bool insideString(std::string_view text, std::size_t pos) {
  // A quote outside a string opens one; inside, a backslash skips the next character and an
  // unescaped quote closes it.
  bool inString = false;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    char c = text[i];
    if (!inString) {
      inString = c == '"';
    } else if (c == '\\') {
      ++i;
    } else if (c == '"') {
      inString = false;
    }
  }
  return inString;
}

// Classified by the byte at `pos`: past the end, a control byte, a byte of 0x80 or above, or a
// backslash at or just before `pos`.
std::string stringProblem(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "unterminated string";
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x20) return "control character in a string (write it as an escape such as \\n)";
  if (c >= 0x80) return "invalid UTF-8 in a string";
  if (c == '\\' || (pos > 0 && text[pos - 1] == '\\')) return "invalid escape sequence in a string";
  return "invalid string";
}

std::string describe(const error_code& ec, std::string_view text, std::size_t pos, Expect expect) {
  using E = json::error;
  // Error codes that name their own problem are answered before any scan of the text.
  if (ec == E::too_deep) return "nested too deeply (more than 1000 levels)";
  if (ec == E::exponent_overflow) return "number out of range";
  if (ec == E::illegal_leading_surrogate || ec == E::illegal_trailing_surrogate ||
      ec == E::expected_utf16_escape) {
    return "invalid \\u escape: unpaired UTF-16 surrogate";
  }
  if (ec == E::expected_hex_digit) return "expected four hexadecimal digits after \\u";
  if (ec == E::extra_data) return "unexpected text after the JSON value";
  // A failure inside a string gets a string message whatever structure was expected.
  if (insideString(text, pos)) return stringProblem(text, pos);

  const bool atEnd = pos >= text.size();
  const char before = previousToken(text, pos);
  std::string expected;
  switch (expect) {
    case Expect::Value:
      expected = "expected a value";
      break;
    case Expect::KeyOrEnd:
      expected = before == ',' ? "expected a quoted key after ','" : "expected a quoted key or '}'";
      break;
    case Expect::Colon:
      expected = before == ':' ? "expected a value after ':'" : "expected ':' after an object key";
      break;
    case Expect::ValueOrEnd:
      expected = before == '[' ? "expected a value or ']'" : "expected a value";
      break;
    case Expect::MemberEnd:
      expected = before == ',' ? "expected a quoted key after ','"
                               : "expected ',' or '}' after an object member";
      break;
    case Expect::ElementEnd:
      expected = before == ',' ? "expected a value after ','"
                               : "expected ',' or ']' after an array element";
      break;
    case Expect::Nothing:
      expected = "unexpected text after the JSON value";
      break;
  }
  if (atEnd) return "unexpected end of text, " + expected;
  char c = text[pos];
  // Characters that can belong to a number or a bare literal.
  bool inToken = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' ||
                 c == '-' || (c >= 'A' && c <= 'Z');
  // The character before `pos` is part of a token: not space and not a structural character.
  bool tokenStarted = pos > 0 && !isJsonSpace(text[pos - 1]) &&
                      std::string_view("{[,:").find(text[pos - 1]) == std::string_view::npos;
  // Only where a value may stand. The walk back finds the token's first character: '-' or a digit
  // gives "invalid number", a lowercase letter "invalid literal". For "[nulx" at pos 4 with Value
  // expected, it stops after '[' at 'n'.
  if ((expect == Expect::Value || expect == Expect::ValueOrEnd ||
       (expect == Expect::Colon && before == ':') ||
       (expect == Expect::ElementEnd && before == ',')) &&
      (inToken || tokenStarted)) {
    // Inside a literal: find where it began.
    std::size_t start = pos;
    while (start > 0 && !isJsonSpace(text[start - 1]) &&
           std::string_view("{[,:").find(text[start - 1]) == std::string_view::npos) {
      --start;
    }
    char first = text[start];
    if (first == '-' || (first >= '0' && first <= '9')) return "invalid number";
    if (first >= 'a' && first <= 'z') return "invalid literal (expected true, false or null)";
  }
  return expected;
}

std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t pos) {
  std::size_t line = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  // A `pos` past the end is clamped to the text's size.
  std::string_view head = text.substr(lineStart, std::min(pos, text.size()) - lineStart);
  return {line, codePointCount(head) + 1};
}

// With an empty source the location is just "line:column".
std::string location(const std::string& source, std::size_t line, std::size_t column) {
  std::string where = source.empty() ? std::string() : source + ":";
  return where + std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace

// what() is built from the location and the reason; each part is kept separately for callers.
JsonDecodeError::JsonDecodeError(std::string source, std::size_t line, std::size_t column,
                                 std::string reason)
    : std::runtime_error(location(source, line, column) + ": " + reason),
      source_(std::move(source)),
      line_(line),
      column_(column),
      reason_(std::move(reason)) {}

// Turns a parser failure at byte `pos` into a JsonDecodeError carrying the message, line and
// column.
void _throwDecodeError(const error_code& ec, std::string_view text, std::size_t pos,
                       DecodeExpect expect, std::string_view source) {
  std::string reason = describe(ec, text, pos, expect);
  auto [line, column] = lineAndColumn(text, pos);
  throw JsonDecodeError(std::string(source), line, column, std::move(reason));
}

// Delegates to _decodeJsonMarked, passing a local NoMarks object that lives only for this call.
JsonValue decodeJson(std::string_view text, std::string_view source) {
  NoMarks marks;
  return _decodeJsonMarked(text, source, marks);
}

}  // namespace kel
