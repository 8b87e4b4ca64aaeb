// JSON decoding on top of boost::json::basic_parser.
//
// Boost 1.81 rounds some float literals wrongly, so every float literal is
// re-read with std::from_chars. Objects are assembled here so that a
// repeated key keeps its first position and takes the last value. On a
// syntax error the handler's state tells what was expected at that point.
#include "base/json.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode_text.h"

namespace kel {
namespace {

constexpr std::size_t kMaxDepth = 1000;

namespace json = boost::json;
using boost::system::error_code;

// Where the parser stood when it stopped: what the next token had to be.
enum class Expect { Value, KeyOrEnd, Colon, MemberEnd, ValueOrEnd, ElementEnd, Nothing };

class ValueBuilder {
 public:
  constexpr static std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  constexpr static std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code&) {
    frames_.push_back({true, values_.size(), keys_.size()});
    expect_ = Expect::KeyOrEnd;
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    Frame frame = frames_.back();
    frames_.pop_back();
    json::object object(storage_);
    std::size_t count = values_.size() - frame.firstValue;
    object.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      object.insert_or_assign(keys_[frame.firstKey + i], std::move(values_[frame.firstValue + i]));
    }
    values_.resize(frame.firstValue);
    keys_.resize(frame.firstKey);
    return push(json::value(std::move(object), storage_));
  }
  bool on_array_begin(error_code&) {
    frames_.push_back({false, values_.size(), keys_.size()});
    expect_ = Expect::ValueOrEnd;
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    Frame frame = frames_.back();
    frames_.pop_back();
    json::array array(storage_);
    array.reserve(values_.size() - frame.firstValue);
    for (std::size_t i = frame.firstValue; i < values_.size(); ++i) {
      array.push_back(std::move(values_[i]));
    }
    values_.resize(frame.firstValue);
    return push(json::value(std::move(array), storage_));
  }
  bool on_key_part(json::string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_key(json::string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    keys_.emplace_back(std::move(text_));
    text_.clear();
    expect_ = Expect::Colon;
    return true;
  }
  bool on_string_part(json::string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_string(json::string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    json::value value(json::string_view(text_.data(), text_.size()), storage_);
    text_.clear();
    return push(std::move(value));
  }
  bool on_number_part(json::string_view part, error_code&) {
    number_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t value, json::string_view, error_code&) {
    number_.clear();
    return push(json::value(value, storage_));
  }
  bool on_uint64(std::uint64_t, json::string_view part, error_code& ec) {
    // Integers beyond the signed 64-bit range are floats.
    return on_double(0.0, part, ec);
  }
  bool on_double(double, json::string_view part, error_code& ec) {
    number_.append(part.data(), part.size());
    double value = 0.0;
    auto [end, err] = std::from_chars(number_.data(), number_.data() + number_.size(), value);
    bool tiny = err == std::errc::result_out_of_range && isTinyLiteral(number_);
    if ((err != std::errc() && !tiny) || end != number_.data() + number_.size()) {
      ec = json::error::exponent_overflow;
      return false;
    }
    if (tiny) value = number_.front() == '-' ? -0.0 : 0.0;
    number_.clear();
    return push(json::value(value, storage_));
  }
  bool on_bool(bool value, error_code&) { return push(json::value(value, storage_)); }
  bool on_null(error_code&) { return push(json::value(nullptr, storage_)); }
  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

  json::value takeResult() { return std::move(values_.back()); }
  Expect expect() const { return expect_; }
  bool insideObject() const { return !frames_.empty() && frames_.back().isObject; }

 private:
  struct Frame {
    bool isObject;
    std::size_t firstValue;
    std::size_t firstKey;
  };

  bool push(json::value value) {
    values_.push_back(std::move(value));
    if (frames_.empty()) {
      expect_ = Expect::Nothing;
    } else {
      expect_ = frames_.back().isObject ? Expect::MemberEnd : Expect::ElementEnd;
    }
    return true;
  }

  // An out-of-range literal whose exponent is negative rounds to zero.
  static bool isTinyLiteral(const std::string& literal) {
    auto e = literal.find_first_of("eE");
    return e != std::string::npos && e + 1 < literal.size() && literal[e + 1] == '-';
  }

  // One arena per document: decoding allocates many small nodes that all
  // live exactly as long as the document.
  json::storage_ptr storage_ = json::make_shared_resource<json::monotonic_resource>();
  std::vector<Frame> frames_;
  std::vector<json::value> values_;
  std::vector<std::string> keys_;
  std::string text_;
  std::string number_;
  Expect expect_ = Expect::Value;
};

bool isJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

char previousToken(std::string_view text, std::size_t pos) {
  while (pos > 0 && isJsonSpace(text[pos - 1])) --pos;
  return pos == 0 ? '\0' : text[pos - 1];
}

// Whether `pos` lies inside a string literal, found by a plain lexical scan.
bool insideString(std::string_view text, std::size_t pos) {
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

std::string stringProblem(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "unterminated string";
  unsigned char c = static_cast<unsigned char>(text[pos]);
  if (c < 0x20) return "control character in a string (write it as an escape such as \\n)";
  if (c >= 0x80) return "invalid UTF-8 in a string";
  if (c == '\\' || (pos > 0 && text[pos - 1] == '\\')) return "invalid escape sequence in a string";
  return "invalid string";
}

std::string describe(const error_code& ec, std::string_view text, std::size_t pos,
                     const ValueBuilder& state) {
  using E = json::error;
  if (ec == E::too_deep) return "nested too deeply (more than 1000 levels)";
  if (ec == E::exponent_overflow) return "number out of range";
  if (ec == E::illegal_leading_surrogate || ec == E::illegal_trailing_surrogate ||
      ec == E::expected_utf16_escape) {
    return "invalid \\u escape: unpaired UTF-16 surrogate";
  }
  if (ec == E::expected_hex_digit) return "expected four hexadecimal digits after \\u";
  if (ec == E::extra_data) return "unexpected text after the JSON value";
  if (insideString(text, pos)) return stringProblem(text, pos);

  const bool atEnd = pos >= text.size();
  const char before = previousToken(text, pos);
  std::string expected;
  switch (state.expect()) {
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
  bool inToken = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '+' ||
                 c == '-' || (c >= 'A' && c <= 'Z');
  bool tokenStarted = pos > 0 && !isJsonSpace(text[pos - 1]) &&
                      std::string_view("{[,:").find(text[pos - 1]) == std::string_view::npos;
  if ((state.expect() == Expect::Value || state.expect() == Expect::ValueOrEnd ||
       (state.expect() == Expect::Colon && before == ':') ||
       (state.expect() == Expect::ElementEnd && before == ',')) &&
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
  std::string_view head = text.substr(lineStart, std::min(pos, text.size()) - lineStart);
  return {line, codePointCount(head) + 1};
}

std::string location(const std::string& source, std::size_t line, std::size_t column) {
  std::string where = source.empty() ? std::string() : source + ":";
  return where + std::to_string(line) + ":" + std::to_string(column);
}

}  // namespace

JsonDecodeError::JsonDecodeError(std::string source, std::size_t line, std::size_t column,
                                 std::string reason)
    : std::runtime_error(location(source, line, column) + ": " + reason),
      source_(std::move(source)),
      line_(line),
      column_(column),
      reason_(std::move(reason)) {}

JsonValue decodeJson(std::string_view text, std::string_view source) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    throw JsonDecodeError(std::string(source), 1, 1,
                          "unexpected byte-order mark (save the file as UTF-8 without BOM)");
  }
  json::parse_options options;
  options.max_depth = kMaxDepth;
  json::basic_parser<ValueBuilder> parser(options);
  error_code ec;
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && consumed < text.size()) ec = json::error::extra_data;
  if (ec) {
    std::size_t pos = std::min(consumed, text.size());
    std::string reason = describe(ec, text, pos, parser.handler());
    auto [line, column] = lineAndColumn(text, pos);
    throw JsonDecodeError(std::string(source), line, column, std::move(reason));
  }
  return parser.handler().takeResult();
}

}  // namespace kel
