#include "base/unicode_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kel {
namespace {

struct TextCase {
  const char* label;
  std::string input;
  std::string expected;
};

// Mapping is per code point with no context, so final sigma stays σ; U+0130 grows into i plus a
// combining dot, and invalid or truncated bytes pass through untouched instead of being replaced.
TEST(ToLowerUnicode, MapsEveryScriptAndKeepsWhatHasNoLowerCase) {
  const std::vector<TextCase> cases = {
      {"empty", "", ""},
      {"ascii", "Fire BALL-42 @[Z]", "fire ball-42 @[z]"},
      {"ascii neighbours of A-Z stay", "@[`{", "@[`{"},
      {"latin-1", "\u00C9LAN \u00C0 \u00DE\u00D8", "\u00E9lan \u00E0 \u00FE\u00F8"},
      {"multiplication sign has no case", "\u00D7", "\u00D7"},
      {"latin extended-a pairs", "\u0100\u0101\u0141", "\u0101\u0101\u0142"},
      {"y with diaeresis leaves latin-1", "\u0178", "\u00FF"},
      {"greek", "\u03A9\u03A3\u0391", "\u03C9\u03C3\u03B1"},
      {"final sigma has no context rule", "\u039F\u03A3", "\u03BF\u03C3"},
      {"cyrillic", "\u041C\u0418\u0420 \u0401", "\u043C\u0438\u0440 \u0451"},
      {"capital I with dot above", "\u0130stanbul", "i\u0307stanbul"},
      {"dotless i unchanged", "\u0131", "\u0131"},
      {"kelvin sign", "\u212A", "k"},
      {"deseret beyond the BMP", "\U00010400", "\U00010428"},
      {"emoji unchanged", "\U0001F600 A", "\U0001F600 a"},
      {"invalid bytes kept", "A\xFF|B\xC3|C\x80", "a\xFF|b\xC3|c\x80"},
      {"truncated sequence kept", "\xE2\x82", "\xE2\x82"},
      {"surrogate encoding kept", "\xED\xA0\x80|A", "\xED\xA0\x80|a"},
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerUnicode(c.input), c.expected) << c.label;
}

// One code point in, one out: U+1E9E gives U+00DF rather than "ss", and U+0130 gives a plain i,
// unlike toLowerUnicode's two code points.
TEST(LowerCodePoint, UsesTheSimpleMapping) {
  const std::vector<std::pair<char32_t, char32_t>> cases = {
      {U'A', U'a'},         {U'z', U'z'},     {U'0', U'0'},       {0x00C9, 0x00E9},
      {0x00D7, 0x00D7},     {0x0130, 0x0069}, {0x0131, 0x0131},   {0x03A3, 0x03C3},
      {0x1E9E, 0x00DF},     {0x2126, 0x03C9}, {0x10400, 0x10428}, {0x1F600, 0x1F600},
      {0x10FFFF, 0x10FFFF},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(lowerCodePoint(in), out) << std::hex << static_cast<unsigned>(in);
}

// Supplementary characters compare as surrogates D800 to DFFF, which lie above U+D7FF but below
// U+E000 to U+FFFF, so the grin sorts before U+FFFD despite its larger code point. Each case also
// runs reversed to check the sign flips.
TEST(CompareUtf16, OrdersByCodeUnits) {
  struct Case {
    std::string a, b;
    int sign;
  };
  const std::string grin = "\U0001F600";  // surrogates D83D DE00
  const std::string replacement = "\uFFFD";
  const std::string privateUse = "\uE000";
  const std::vector<Case> cases = {
      {"", "", 0},
      {"abc", "abc", 0},
      {"", "a", -1},
      {"ab", "abc", -1},
      {"B", "a", -1},
      {"a", "\u00E9", -1},
      {grin, replacement, -1},
      {grin, privateUse, -1},
      {"x" + grin, "x" + replacement, -1},
      {"\uD7FF", grin, -1},     // below the high surrogates
      {"\u00E9", "\u00E8", 1},  // differ inside a sequence
      {"\xC3", "\u00E9", 1},    // lone lead byte reads as U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareUtf16(c.a, c.b), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(compareUtf16(c.b, c.a), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(CompareUtf16, OnlyIdenticalTextsCompareEqual) {
  // Both invalid bytes read as U+FFFD; a sort must still tell them apart.
  EXPECT_NE(compareUtf16("\x80", "\x81"), 0);
  // Equal decoded text still gets a nonzero, antisymmetric result, so a sort sees a consistent
  // order.
  EXPECT_EQ(compareUtf16("\x80", "\x81"), -compareUtf16("\x81", "\x80"));
}

TEST(CompareUtf16, SortsSupplementaryBeforeHighBmp) {
  // Trace in code units: a, b, 00E9, D83D (grin), FF21; ordering by code point would put the grin
  // last.
  std::vector<std::string> names = {"\uFF21", "b", "\U0001F600", "a", "\u00E9"};
  std::sort(names.begin(), names.end(),
            [](const auto& x, const auto& y) { return compareUtf16(x, y) < 0; });
  const std::vector<std::string> expected = {"a", "b", "\u00E9", "\U0001F600", "\uFF21"};
  EXPECT_EQ(names, expected);
}

// Strict UTF-8: overlong forms, surrogates (ED A0 and above), anything past U+10FFFF, stray
// continuations and truncations fail; NUL is fine.
TEST(IsValidUtf8, AcceptsWellFormedAndRejectsTheRest) {
  struct Case {
    const char* label;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty", "", true},
      {"ascii with NUL", std::string("a\0b", 3), true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"last before surrogates", "\xED\x9F\xBF", true},
      {"first after surrogates", "\xEE\x80\x80", true},
      {"largest code point", "\xF4\x8F\xBF\xBF", true},
      {"overlong slash in two bytes", "\xC0\xAF", false},
      {"overlong C1 lead", "\xC1\xBF", false},
      {"overlong in three bytes", "\xE0\x80\xAF", false},
      {"overlong in four bytes", "\xF0\x8F\xBF\xBF", false},
      {"high surrogate", "\xED\xA0\x80", false},
      {"low surrogate", "\xED\xBF\xBF", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"FF byte", "\xFF", false},
      {"lone continuation", "a\x80", false},
      {"truncated two bytes", "\xC3", false},
      {"truncated three bytes", "\xE2\x82", false},
      {"truncated four bytes", "\xF0\x9F\x98", false},
      {"ascii inside a sequence", "\xE2|\xAC", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.label;
}

TEST(DecodeUtf8, InvalidBytesAreKeptOrReplaced) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82!";
  // By default each invalid byte becomes 0x110000 plus its value (E2 gives 0x1100E2), and
  // encodeUtf8 writes that back as the raw byte, so the round trip restores the text; with false
  // each becomes U+FFFD. The truncated E2 82 counts as two, giving 6.
  EXPECT_EQ(decodeUtf8(text),
            (std::vector<char32_t>{U'a', 0xE9, 0x1F600, 0x1100E2, 0x110082, U'!'}));
  EXPECT_EQ(decodeUtf8(text, false),
            (std::vector<char32_t>{U'a', 0xE9, 0x1F600, 0xFFFD, 0xFFFD, U'!'}));
  EXPECT_EQ(encodeUtf8(decodeUtf8(text)), text);
  EXPECT_EQ(codePointCount(text), 6u);
  EXPECT_EQ(codePointCount(""), 0u);
}

TEST(ToValidUtf8, ReplacesEachInvalidByteAndKeepsTheRest) {
  const std::string replacement = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain a\xC3\xA9\xF0\x9F\x98\x80", "plain a\xC3\xA9\xF0\x9F\x98\x80"},
      {"s\xFF", "s" + replacement},
      {"\xFE\xFF", replacement + replacement},
      {"\xE2\x82!", replacement + replacement + "!"},
      {"\xC0\xAF", replacement + replacement},                    // overlong "/"
      {"\xED\xA0\x80", replacement + replacement + replacement},  // a surrogate
      {std::string("nul\0kept", 8), std::string("nul\0kept", 8)},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    // One U+FFFD per bad byte, so an overlong pair gives two and a surrogate gives three; NUL and
    // valid text stay.
    EXPECT_EQ(toValidUtf8(text), expected);
    EXPECT_TRUE(isValidUtf8(toValidUtf8(text)));
  }
}

// The cases of Unicode's own example (section 3.9, table 3-8) and of the
// WHATWG decoder: one U+FFFD per maximal subpart, never one for a byte that
// could start a sequence of its own.
TEST(ToValidUtf8ByMaximalSubparts, ReplacesEachMaximalSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain a\xC3\xA9\xF0\x9F\x98\x80", "plain a\xC3\xA9\xF0\x9F\x98\x80"},
      {std::string("nul\0kept\t", 10), std::string("nul\0kept\t", 10)},
      {"\xE2\x82!", r + "!"},                    // a truncated sequence is one
      {"\xF0\x9F\x98", r},                       // however long its start
      {"\xF0\x9F\x98\xC3\xA9", r + "\xC3\xA9"},  // the next lead starts anew
      {"\xC0\xAF", r + r},                       // C0 never leads
      {"\xE0\x80\xAF", r + r + r},               // overlong: E0 needs A0..BF
      {"\xED\xA0\x80", r + r + r},               // surrogate: ED needs 80..9F
      {"\xF4\x90\x80\x80", r + r + r + r},       // above U+10FFFF
      {"\xF0\x80\x80", r + r + r},               // overlong: F0 needs 90..BF
      {"\x80\xBF", r + r},                       // lone continuation bytes
      {"\xF5\xFE\xFF", r + r + r},
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},  // table 3-8
  };
  // Table 3-8 trace: F1 80 80 and E1 80 are cut-off starts, one U+FFFD each; C2 before b is one;
  // 80, 80 and BF each stand alone. A byte that cannot continue its lead (80 after E0) ends the
  // subpart there.
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(toValidUtf8ByMaximalSubparts(text), expected);
  }
}

// Cases sit on each length boundary; surrogates and values past the kept-byte range become U+FFFD,
// while 0x110000 plus a byte writes that raw byte. out starts as "x" to show appendUtf8 appends.
TEST(EncodeUtf8, WritesEachLengthAndReplacesWhatHasNoForm) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0x110000 + 0xFF, "\xFF"},
      {0x200000, "\xEF\xBF\xBD"},
  };
  for (const auto& [cp, bytes] : cases) {
    std::string out = "x";
    appendUtf8(out, cp);
    EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace kel
