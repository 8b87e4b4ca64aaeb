// Where the tokens of a JSON text stand, found by following a decoder through
// the text: the decoder tells what it met (a bracket, a key, a scalar), the
// cursor steps over it, counting lines and code points on the way. The text
// has been accepted by the decoder up to each point the cursor is asked
// about, so plain skipping of separators and tokens is enough. Inline: it
// runs once per token of every file it follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kel {

// A place in a text: 1-based line, and 1-based column in code points.
struct TextPosition {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

class JsonTextCursor {
 public:
  explicit JsonTextCursor(std::string_view text) : text_(text) {}

  // An opening bracket: its position, stepped over.
  TextPosition open() {
    TextPosition position = here();
    step();
    return position;
  }

  // A key or a scalar: its position, skipped.
  TextPosition token() {
    TextPosition position = here();
    if (pos_ < text_.size() && text_[pos_] == '"') {
      step();
      while (pos_ < text_.size()) {
        char c = text_[pos_];
        step();
        if (c == '"') return position;
        if (c == '\\' && pos_ < text_.size()) step();
      }
      return position;
    }
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}') {
        return position;
      }
      step();
    }
    return position;
  }

  // A closing bracket, stepped over.
  void close() {
    skipSeparators();
    if (pos_ < text_.size()) step();
  }

 private:
  TextPosition here() {
    skipSeparators();
    return {line_, column_ + 1};
  }
  void step() {
    unsigned char c = static_cast<unsigned char>(text_[pos_++]);
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column_;
    }
  }
  void skipSeparators() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':') return;
      step();
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;  // code points before pos_ on its line
};

}  // namespace kel
