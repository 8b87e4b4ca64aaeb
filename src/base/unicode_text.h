// Small Unicode helpers over UTF-8 std::string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// Full Unicode lower-casing (É gives é, Ω gives ω, İ gives i + U+0307).
// Bytes that are not valid UTF-8 pass through unchanged.
std::string toLowerUnicode(std::string_view text);

// Lower-cases one code point with the simple (one-to-one) mapping.
char32_t lowerCodePoint(char32_t cp);

// Orders two UTF-8 texts by their UTF-16 code units (shorter first on a
// common prefix), so a code point above U+FFFF sorts before U+E000..U+FFFF.
// Negative, zero or positive like strcmp. Invalid bytes count as U+FFFD; texts
// equal under that reading are ordered by their bytes, so only identical texts
// compare equal.
int compareUtf16(std::string_view a, std::string_view b);

// Whether `text` is well-formed UTF-8 (no overlongs, no surrogates).
bool isValidUtf8(std::string_view text);

// `text` with every byte that is not part of a well-formed sequence replaced
// by U+FFFD, one for each byte: valid UTF-8 whatever `text` holds. For names
// from the file system, which may hold any bytes, where they enter JSON.
std::string toValidUtf8(std::string_view text);

// `text` as UTF-8 decoders show it: each maximal subpart of an ill-formed
// sequence (the longest start of a well-formed sequence, or else one byte)
// becomes one U+FFFD, the practice that Unicode (section 3.9) recommends and
// the WHATWG decoder follows. "\xE2\x82x" gives U+FFFD x, "\xC0\xAF" two U+FFFD.
std::string toValidUtf8ByMaximalSubparts(std::string_view text);

// Decodes UTF-8 into code points. Each byte that is not part of a well-formed
// sequence is kept as the code point 0x110000 + byte when `keepInvalid`, so
// that encodeUtf8 restores it, and becomes U+FFFD otherwise.
std::vector<char32_t> decodeUtf8(std::string_view text, bool keepInvalid = true);

// Encodes code points as UTF-8; 0x110000 + byte writes that byte back.
// Surrogates and other values without a UTF-8 form are written as U+FFFD.
std::string encodeUtf8(const std::vector<char32_t>& codePoints);
void appendUtf8(std::string& out, char32_t cp);

// Number of code points in `text` (an invalid byte counts as one).
std::size_t codePointCount(std::string_view text);

}  // namespace kel
