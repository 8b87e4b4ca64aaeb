// JSON values as the builder reads and writes them.
//
// JsonValue is boost::json::value: objects keep insertion order, integers and
// floats stay apart. Decoding is stricter and more precise than Boost's own
// parse: floats are correctly rounded, a repeated key keeps its first position
// and takes its last value, and errors say where and what was expected.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kel {

using JsonValue = boost::json::value;
using JsonObject = boost::json::object;
using JsonArray = boost::json::array;

// A decode failure. what() is the full description, e.g.
// "monsters/goblin.json:12:5: expected ',' or '}' after an object member".
class JsonDecodeError : public std::runtime_error {
 public:
  JsonDecodeError(std::string source, std::size_t line, std::size_t column, std::string reason);

  const std::string& source() const { return source_; }
  std::size_t line() const { return line_; }      // 1-based
  std::size_t column() const { return column_; }  // 1-based, in characters
  const std::string& reason() const { return reason_; }

 private:
  std::string source_;
  std::size_t line_;
  std::size_t column_;
  std::string reason_;
};

// Decodes UTF-8 JSON text. `source` names the text in error messages (usually
// the file's path); when empty, the location starts with the line number.
JsonValue decodeJson(std::string_view text, std::string_view source = {});

// Display text: strings bare, numbers in shortest round-trip form, containers
// in brackets with unquoted strings ("[a, 1]", "{k: v}").
std::string displayText(const JsonValue& value);

// The display text of a float (2.0, 0.25, 1e+21, 1.5e-7).
std::string doubleText(double value);

// Two-space indented JSON text, no line break after the last bracket.
std::string prettyJson(const JsonValue& value);
void appendPrettyJson(std::string& out, const JsonValue& value);

// JSON text without any whitespace between tokens.
std::string compactJson(const JsonValue& value);

// Appends `text` as a quoted JSON string, escaping only what JSON requires.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace kel
