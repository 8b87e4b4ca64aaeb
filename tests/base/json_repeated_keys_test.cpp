/*
 * Checks that decodeJsonNotingRepeatedKeys yields the same value as decodeJson and reports each
 * key repeated within one object, together with the place of the occurrence just before it. It
 * must also throw exactly the errors decodeJson throws.
 */
#include "base/json_repeated_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

// "key line:column<-line:column" per repeat.
std::string repeats(std::string_view text) {
  std::vector<RepeatedKey> repeated;
  const JsonValue value = decodeJsonNotingRepeatedKeys(text, "f.json", repeated);
  // Comparing compact encodings shows that noting repeats leaves the decoded value unchanged.
  EXPECT_EQ(compactJson(value), compactJson(decodeJson(text)));  // the same value
  std::string listed;
  for (const RepeatedKey& key : repeated) {
    listed += key.key + " " + std::to_string(key.at.line) + ":" + std::to_string(key.at.column) +
              "<-" + std::to_string(key.earlier.line) + ":" + std::to_string(key.earlier.column) +
              "\n";
  }
  return listed;
}

TEST(RepeatedKeys, EachRepeatWithTheOccurrenceBeforeIt) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Places are 1-based, at a key's opening quote: in {"a": 1, "a": 2} the second quote falls at
  // column 10. A tab counts as one column, and a third repeat pairs with the second, not the
  // first.
  const Case cases[] = {
      {R"({"a": 1, "b": 2})", ""},
      {R"([{"a": 1}, {"a": 2}])", ""},  // one key in each of two objects
      {R"({"a": 1, "a": 2})", "a 1:10<-1:2\n"},
      {"{\"a\": 1,\n \"a\": 2,\n\t\"a\": 3}", "a 2:2<-1:2\na 3:2<-2:2\n"},
      // Inner objects close first; a key's place counts in characters.
      {R"({"é": {"k": [1, {"x": 0, "x": 1}], "k": 2}, "é": 3})",
       "x 1:26<-1:18\nk 1:36<-1:8\né 1:45<-1:2\n"},
      // Escapes in a key are one key whatever their spelling.
      {R"({"a\u0062": 1, "ab": {"ab": 1, "\u0061b": 2}})", "ab 1:32<-1:23\nab 1:16<-1:2\n"},
      {"[\"a\", \"a\", {}]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(repeats(c.text), c.expected);
  }
}

TEST(RepeatedKeys, ErrorsAreThoseOfDecodeJson) {
  // Four texts that decodeJson rejects; each must also fail here.
  for (const char* text : {R"({"a": 1, "a": })", R"({"a": 1, "a": 2)", "\xEF\xBB\xBF{}", ""}) {
    SCOPED_TRACE(text);
    std::string expected;
    try {
      decodeJson(text, "f.json");
    } catch (const JsonDecodeError& error) {
      expected = error.what();
    }
    // Makes sure decodeJson did throw, so an empty message cannot match by accident.
    ASSERT_FALSE(expected.empty());
    std::vector<RepeatedKey> repeated;
    try {
      decodeJsonNotingRepeatedKeys(text, "f.json", repeated);
      ADD_FAILURE() << "no error";
    } catch (const JsonDecodeError& error) {
      // The message must match decodeJson's exactly, place and file name included.
      EXPECT_EQ(error.what(), expected);
    }
  }
}

}  // namespace
}  // namespace kel
