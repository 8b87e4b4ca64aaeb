#include "base/unicode_text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace kel {
namespace {

#include "unicode_lower_table.inc"

// First code point that stands for a kept invalid byte (see decodeUtf8).
constexpr char32_t kInvalidByteBase = 0x110000;
constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t codePoint;  // meaningful only when valid
  std::size_t length;  // bytes consumed: 1 for an invalid byte
  bool valid;
};

bool isContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Decodes the sequence at `pos`. An invalid sequence consumes only its first
// byte, so every byte that is not part of a well-formed sequence is reported
// on its own and can be passed through unchanged.
Decoded decodeAt(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length = 0;
  char32_t cp = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    minimum = 0x10000;
  } else {
    return {0, 1, false};  // continuation byte, C0/C1 (always overlong) or F5..FF
  }
  if (text.size() - pos < length) return {0, 1, false};
  for (std::size_t i = 1; i < length; ++i) {
    if (!isContinuation(byte(i))) return {0, 1, false};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 1, false};
  return {cp, length, true};
}

// Length of the maximal subpart at `pos`, where no well-formed sequence
// starts: the lead byte and the bytes after it that could still continue it
// (Unicode table 3-7); 1 when the byte cannot lead a sequence at all.
std::size_t maximalSubpartAt(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
    if (lead == 0xED) high = 0x9F;  // beyond are surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // shorter forms are overlong
    if (lead == 0xF4) high = 0x8F;  // beyond is above U+10FFFF
  } else {
    return 1;
  }
  std::size_t taken = 1;
  for (; taken < length && pos + taken < text.size(); ++taken) {
    const auto byte = static_cast<unsigned char>(text[pos + taken]);
    if (byte < low || byte > high) break;
    low = 0x80;
    high = 0xBF;
  }
  return taken;
}

const LowerSpecial* findSpecial(char32_t cp) {
  for (const auto& special : kLowerSpecials) {
    if (special.codePoint == cp) return &special;
  }
  return nullptr;
}

// UTF-16 code units of one UTF-8 text, one at a time. Invalid bytes read as
// U+FFFD, the way a lenient UTF-16 decoder would show them.
class Utf16Cursor {
 public:
  explicit Utf16Cursor(std::string_view text) : text_(text) {}

  bool atEnd() const { return pendingLow_ == 0 && pos_ >= text_.size(); }

  char16_t next() {
    if (pendingLow_ != 0) {
      const char16_t low = pendingLow_;
      pendingLow_ = 0;
      return low;
    }
    const Decoded d = decodeAt(text_, pos_);
    pos_ += d.length;
    const char32_t cp = d.valid ? d.codePoint : kReplacement;
    if (cp < 0x10000) return static_cast<char16_t>(cp);
    const char32_t offset = cp - 0x10000;
    pendingLow_ = static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    return static_cast<char16_t>(0xD800 + (offset >> 10));
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char16_t pendingLow_ = 0;
};

}  // namespace

char32_t lowerCodePoint(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  // The last run that starts at or before cp is the only one that can hold it.
  const auto after =
      std::upper_bound(std::begin(kLowerRanges), std::end(kLowerRanges), cp,
                       [](char32_t value, const LowerRange& r) { return value < r.first; });
  if (after == std::begin(kLowerRanges)) return cp;
  const LowerRange& run = *std::prev(after);
  const char32_t offset = cp - run.first;
  if (offset % run.stride != 0 || offset / run.stride >= run.count) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + run.delta);
}

std::string toLowerUnicode(std::string_view text) {
  std::string out(text);
  const auto firstNonAscii = std::find_if(
      text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const auto asciiLength = static_cast<std::size_t>(firstNonAscii - text.begin());
  for (std::size_t i = 0; i < asciiLength; ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
  }
  if (asciiLength == text.size()) return out;

  out.resize(asciiLength);
  for (std::size_t pos = asciiLength; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    if (!d.valid) {
      out += text[pos];
    } else if (const LowerSpecial* special = findSpecial(d.codePoint)) {
      out += special->utf8;
    } else {
      appendUtf8(out, lowerCodePoint(d.codePoint));
    }
    pos += d.length;
  }
  return out;
}

int compareUtf16(std::string_view a, std::string_view b) {
  // Equal prefixes compare equal in any encoding; start at the first byte that
  // differs, backed up to the start of the code point it belongs to.
  const auto mismatch = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  auto start = static_cast<std::size_t>(mismatch.first - a.begin());
  const std::string_view longer = start < a.size() ? a : b;
  if (start >= longer.size()) return 0;  // identical
  while (start > 0 && isContinuation(static_cast<unsigned char>(longer[start]))) --start;

  Utf16Cursor left(a.substr(start));
  Utf16Cursor right(b.substr(start));
  while (!left.atEnd() && !right.atEnd()) {
    const char16_t l = left.next();
    const char16_t r = right.next();
    if (l != r) return l < r ? -1 : 1;
  }
  if (!left.atEnd()) return 1;
  if (!right.atEnd()) return -1;
  // Texts that differ only in invalid bytes still need a total order.
  const int bytes = a.compare(b);
  return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
}

bool isValidUtf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

namespace {

// The text with each invalid stretch replaced by one U+FFFD; `invalidLength`
// says how far a stretch that starts at a position reaches.
template <typename InvalidLength>
std::string replacingInvalid(std::string_view text, InvalidLength invalidLength) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    if (d.valid) {
      out.append(text, pos, d.length);
      pos += d.length;
    } else {
      appendUtf8(out, kReplacement);
      pos += invalidLength(pos, d);
    }
  }
  return out;
}

}  // namespace

std::string toValidUtf8(std::string_view text) {
  return replacingInvalid(text, [](std::size_t, const Decoded& d) { return d.length; });
}

std::string toValidUtf8ByMaximalSubparts(std::string_view text) {
  return replacingInvalid(
      text, [&](std::size_t pos, const Decoded&) { return maximalSubpartAt(text, pos); });
}

std::vector<char32_t> decodeUtf8(std::string_view text, bool keepInvalid) {
  std::vector<char32_t> codePoints;
  codePoints.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const Decoded d = decodeAt(text, pos);
    if (d.valid) {
      codePoints.push_back(d.codePoint);
    } else {
      const auto byte = static_cast<unsigned char>(text[pos]);
      codePoints.push_back(keepInvalid ? kInvalidByteBase + byte : kReplacement);
    }
    pos += d.length;
  }
  return codePoints;
}

void appendUtf8(std::string& out, char32_t cp) {
  const auto put = [&](unsigned value) { out += static_cast<char>(value); };
  if (cp >= kInvalidByteBase && cp < kInvalidByteBase + 0x100) {
    put(cp - kInvalidByteBase);  // a kept invalid byte goes back as it came
    return;
  }
  // Surrogates and values beyond Unicode have no UTF-8 form.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
}

std::string encodeUtf8(const std::vector<char32_t>& codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (const char32_t cp : codePoints) appendUtf8(out, cp);
  return out;
}

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decodeAt(text, pos).length;
  return count;
}

}  // namespace kel
