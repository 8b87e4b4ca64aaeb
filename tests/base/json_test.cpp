/*
 * Tests the JSON decoder and its writers: decodeJson turns text into a JsonValue, and displayText,
 * prettyJson, compactJson and doubleText turn values back into text. Table cases fix the exact
 * output for every kind of value and keep integers apart from floats. Error cases check the
 * "name:line:column: expectation" message and that columns count characters, not bytes. Two
 * randomized loops check that doubleText round-trips bit for bit and that 17-digit literals decode
 * exactly as strtod rounds them.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace kel {
namespace {

// One input with its expected displayText and prettyJson output; a null display marks input that
// must fail to decode.
struct TextCase {
  const char* json;
  const char* display;
  const char* pretty;
};

TEST(JsonText, DisplayAndPrettyTextOfEveryKind) {
  const TextCase cases[] = {
      {"\"1\"", "1", "\"1\""},
      {"1", "1", "1"},
      {"-42", "-42", "-42"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854776000.0", "9223372036854776000.0"},
      {"-9223372036854775809", "-9223372036854776000.0", "-9223372036854776000.0"},
      {"1.0", "1.0", "1.0"},
      {"2", "2", "2"},
      {"2.0", "2.0", "2.0"},
      {"0.25", "0.25", "0.25"},
      {"0.0", "0.0", "0.0"},
      {"-0.0", "-0.0", "-0.0"},
      {"1.50", "1.5", "1.5"},
      {"1e21", "1e+21", "1e+21"},
      {"1e20", "100000000000000000000.0", "100000000000000000000.0"},
      {"1e-7", "1e-7", "1e-7"},
      {"1.5e-7", "1.5e-7", "1.5e-7"},
      {"0.000001", "0.000001", "0.000001"},
      {"123.456e1", "1234.56", "1234.56"},
      {"-2.5E+3", "-2500.0", "-2500.0"},
      {"1e400", nullptr, nullptr},
      {"1e-400", "0.0", "0.0"},
      {"true", "true", "true"},
      {"false", "false", "false"},
      {"null", "null", "null"},
      {"[]", "[]", "[]"},
      {"{}", "{}", "{}"},
      {"[\"a\", 1, 1.0, null]", "[a, 1, 1.0, null]", "[\n  \"a\",\n  1,\n  1.0,\n  null\n]"},
      {"{\"k\": \"v\", \"n\": {\"x\": [1, {}]}}", "{k: v, n: {x: [1, {}]}}",
       "{\n  \"k\": \"v\",\n  \"n\": {\n    \"x\": [\n      1,\n      {}\n    ]\n  }\n}"},
      {"\"Gr\\u00fc\\u00dfe \\ud83d\\ude00\"", "Grüße 😀", "\"Grüße 😀\""},
      {"\"q\\\" b\\\\ \\/ \\n\\t\\r\\b\\f \\u0001 \\u001f \\u007f\"",
       "q\" b\\ / \n\t\r\b\f \x01 \x1f \x7f",
       "\"q\\\" b\\\\ / \\n\\t\\r\\b\\f \\u0001 \\u001f \x7f\""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.json);
    // A null display means decoding must throw, so there is no value to print.
    if (c.display == nullptr) {
      EXPECT_THROW(decodeJson(c.json), JsonDecodeError);
      continue;
    }
    JsonValue value = decodeJson(c.json);
    EXPECT_EQ(displayText(value), c.display);
    EXPECT_EQ(prettyJson(value), c.pretty);
  }
}

// The literal's spelling picks the kind: a dot or an exponent in either letter case makes a double
// even for a whole number.
TEST(JsonText, IntegersAndFloatsStayApart) {
  EXPECT_TRUE(decodeJson("1").is_int64());
  EXPECT_TRUE(decodeJson("1.0").is_double());
  EXPECT_TRUE(decodeJson("1e2").is_double());
  EXPECT_TRUE(decodeJson("1E2").is_double());
  // This is one past int64's range, so it falls back to a double instead of failing.
  EXPECT_TRUE(decodeJson("18446744073709551615").is_double());
}

// Compact output drops every space outside strings, keeps non-ASCII bytes as they are and writes
// each backslash escaped again.
TEST(JsonText, CompactText) {
  JsonValue value = decodeJson(
      "{ \"inputFolder\" : \"C:\\\\x\\\\ü\" , \"outputFolder\": null, \"n\": [1, 2.5] }");
  EXPECT_EQ(compactJson(value),
            "{\"inputFolder\":\"C:\\\\x\\\\ü\",\"outputFolder\":null,\"n\":[1,2.5]}");
}

TEST(JsonText, RepeatedKeyKeepsFirstPositionAndLastValue) {
  // Trace: "a" keeps slot 0 but takes its later value {"x":3}, "b" keeps slot 1 with 5, and "c"
  // comes third.
  JsonValue value = decodeJson("{\"a\": 1, \"b\": 2, \"a\": {\"x\": 3}, \"c\": 4, \"b\": 5}");
  EXPECT_EQ(compactJson(value), "{\"a\":{\"x\":3},\"b\":5,\"c\":4}");
}

// Random 64-bit patterns reach subnormals, negative zero and extreme exponents; NaN and infinities
// are skipped because JSON has no text for them.
TEST(JsonText, RandomDoublesRoundTripExactly) {
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 200000; ++i) {
    std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = doubleText(d);
    JsonValue back = decodeJson(text);
    ASSERT_TRUE(back.is_double()) << text;
    // Comparing bytes, not values, tells -0.0 from 0.0, which == would treat as equal.
    ASSERT_EQ(std::memcmp(&d, &back.get_double(), sizeof d), 0) << text;
    ASSERT_EQ(doubleText(back.get_double()), text);
  }
}

TEST(JsonText, SeventeenDigitLiteralsAreCorrectlyRounded) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> dist(-1e6, 1e6);
  for (int i = 0; i < 100000; ++i) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", dist(random));
    std::string literal = buffer;
    // A whole number such as "12" gets ".0" so it decodes as a double; otherwise get_double would
    // be asked of an int64.
    if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
    double expected = std::strtod(literal.c_str(), nullptr);
    ASSERT_EQ(decodeJson(literal).get_double(), expected) << literal;
  }
}

struct ErrorCase {
  const char* text;
  const char* message;
};

TEST(JsonDecode, ErrorsNameFileLineColumnAndExpectation) {
  const ErrorCase cases[] = {
      {"{\n  \"a\": 1\n  \"b\": 2\n}", "m/g.json:3:3: expected ',' or '}' after an object member"},
      {"[1, 2 3]", "m/g.json:1:7: expected ',' or ']' after an array element"},
      {"{\"a\" 1}", "m/g.json:1:6: expected ':' after an object key"},
      {"{\"a\": }", "m/g.json:1:7: expected a value after ':'"},
      {"{\"a\": 1,}", "m/g.json:1:9: expected a quoted key after ','"},
      {"[1,]", "m/g.json:1:4: expected a value after ','"},
      {"{1: 2}", "m/g.json:1:2: expected a quoted key or '}'"},
      {"", "m/g.json:1:1: unexpected end of text, expected a value"},
      {"{\"a\": [1, 2",
       "m/g.json:1:12: unexpected end of text, expected ',' or ']' after an array element"},
      {"{} x", "m/g.json:1:4: unexpected text after the JSON value"},
      {"[tru]", "m/g.json:1:2: invalid literal (expected true, false or null)"},
      {"\"ab\ncd\"",
       "m/g.json:1:4: control character in a string (write it as an escape such as \\n)"},
      {"\"é\xff\"", "m/g.json:1:3: invalid UTF-8 in a string"},
      {"\"abc", "m/g.json:1:5: unterminated string"},
      {"\xEF\xBB\xBF{}",
       "m/g.json:1:1: unexpected byte-order mark (save the file as UTF-8 without BOM)"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      decodeJson(c.text, "m/g.json");
      // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining cases.
      ADD_FAILURE() << "no error";
    } catch (const JsonDecodeError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

TEST(JsonDecode, ColumnsCountCharactersNotBytes) {
  try {
    decodeJson("{\"é😀\": 1 2}", "f.json");
    FAIL();
  } catch (const JsonDecodeError& error) {
    EXPECT_EQ(error.line(), 1u);
    // Trace: {, ", é, 😀, ", :, space, 1, space are nine characters, so the stray 2 is column 10,
    // though é and 😀 take six bytes.
    EXPECT_EQ(error.column(), 10u);
  }
}

}  // namespace
}  // namespace kel
