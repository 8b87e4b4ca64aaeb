#include "system_builder/composition/merge.h"

#include <gtest/gtest.h>

#include <string>

#include "system_builder/composition/merge_internal.h"

namespace kel {
namespace {

struct MergeCase {
  const char* base;  // nullptr: absent
  const char* overlay;
  const char* key;
  const char* expected;
};

JsonValue parse(const char* text) {
  return text ? decodeJson(text) : JsonValue();
}

TEST(Merge, EdgeCases) {
  const MergeCase cases[] = {
      // Absent and null never erase the other side.
      {nullptr, "{\"a\": 1}", "k", "{\"a\":1}"},
      {nullptr, nullptr, "k", "null"},
      {"{\"a\": 1}", "null", "k", "{\"a\":1}"},
      {"null", "[1]", "k", "[1]"},
      {"{\"a\": 1, \"b\": 2}", "{\"a\": null, \"n\": null}", "k", "{\"a\":1,\"b\":2,\"n\":null}"},
      // Member order: base order kept, new members appended.
      {"{\"a\": 1, \"b\": 2}", "{\"c\": 3, \"a\": 4}", "k", "{\"a\":4,\"b\":2,\"c\":3}"},
      // Scalars and kind clashes.
      {"{\"x\": {\"y\": 1}}", "{\"x\": 5}", "k", "{\"x\":5}"},
      {"{\"x\": 5}", "{\"x\": {\"y\": 1}}", "k", "{\"x\":{\"y\":1}}"},
      {"{\"x\": [1]}", "{\"x\": {\"y\": 1}}", "k", "{\"x\":[1,{\"y\":1}]}"},
      {"{\"x\": {\"y\": 1}}", "{\"x\": [2]}", "k", "{\"x\":[{\"y\":1},2]}"},
      {"1", "\"s\"", "k", "\"s\""},
      {"[1]", "2", "k", "2"},
      // Concatenation keeps repeats.
      {"[\"a\", \"b\"]", "[\"b\"]", "k", "[\"a\",\"b\",\"b\"]"},
      // Both keyed, any member name.
      {"[{\"id\": \"a\", \"n\": 1}, {\"id\": \"b\"}]",
       "[{\"id\": \"b\", \"m\": 2}, {\"id\": \"c\"}]", "any",
       "[{\"id\":\"a\",\"n\":1},{\"id\":\"b\",\"m\":2},{\"id\":\"c\"}]"},
      // Keyed member names merge as soon as one side looks keyed.
      {"[{\"id\": \"a\"}]", "[\"x\", {\"name\": \"n\"}]", "resources", "[{\"id\":\"a\"}]"},
      {"[{\"id\": \"a\"}]", "[\"x\", {\"name\": \"n\"}]", "other",
       "[{\"id\":\"a\"},\"x\",{\"name\":\"n\"}]"},
      {"[]", "[{\"id\": \"s\", \"v\": 1}, {\"id\": \"s\", \"w\": 2}]", "stats",
       "[{\"id\":\"s\",\"v\":1,\"w\":2}]"},
      {"[]", "[{\"id\": \"s\", \"v\": 1}, {\"id\": \"s\", \"w\": 2}]", "other",
       "[{\"id\":\"s\",\"v\":1},{\"id\":\"s\",\"w\":2}]"},
      // Empty and null ids are left out, though they count as having the id member.
      {"[{\"id\": \"\"}, {\"id\": null}, {\"id\": \"a\"}]", "[{\"id\": \"b\"}]", "other",
       "[{\"id\":\"a\"},{\"id\":\"b\"}]"},
      // 1 and "1" are one id; the later occurrence's value wins.
      {"[{\"id\": 1, \"a\": 1}]", "[{\"id\": \"1\", \"b\": 2}]", "other",
       "[{\"id\":\"1\",\"a\":1,\"b\":2}]"},
      // 1.0 is another id than 1.
      {"[{\"id\": 1}]", "[{\"id\": 1.0}]", "other", "[{\"id\":1},{\"id\":1.0}]"},
      // An object merged into an array.
      {"[{\"id\": \"a\", \"v\": 1}]", "{\"id\": \"a\", \"v\": 2}", "any",
       "[{\"id\":\"a\",\"v\":2}]"},
      // Nested arrays merge under their own member name.
      {"[{\"id\": \"w\", \"stats\": [{\"id\": \"hp\", \"v\": 1}]}]",
       "[{\"id\": \"w\", \"stats\": [{\"id\": \"hp\", \"max\": 9}, \"junk\"]}]", "other",
       "[{\"id\":\"w\",\"stats\":[{\"id\":\"hp\",\"v\":1,\"max\":9}]}]"},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(std::string(c.base ? c.base : "<absent>") + " + " +
                 (c.overlay ? c.overlay : "<absent>") + " @ " + c.key);
    EXPECT_EQ(compactJson(_merge(parse(c.base), parse(c.overlay), c.key)), c.expected);
    JsonValue inPlace = parse(c.base);
    _mergeInto(inPlace, parse(c.overlay), c.key);
    EXPECT_EQ(compactJson(inPlace), c.expected) << "in place";
  }
}

// Many occurrences of one id fold into the first, each adding its member in
// order; the same through the array merge and through nested objects.
TEST(Merge, RepeatedIdsFoldIntoTheFirstOccurrence) {
  constexpr int kRepeats = 3000;
  JsonArray repeats;
  std::string expected = R"([{"id":"x")";
  for (int i = 0; i < kRepeats; ++i) {
    JsonObject element;
    element["id"] = "x";
    element["k" + std::to_string(i)] = i;
    repeats.push_back(std::move(element));
    expected += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  expected += "},{\"id\":\"y\"}]";
  const JsonArray tail = {JsonObject{{"id", "y"}}};

  EXPECT_EQ(compactJson(_mergeArrays(repeats, tail, "stats")), expected);
  JsonValue document = decodeJson(R"({"stats": []})");
  _mergeInto(document, JsonObject{{"stats", repeats}}, "root");
  _mergeInto(document, JsonObject{{"stats", tail}}, "root");
  EXPECT_EQ(compactJson(document), R"({"stats":)" + expected + "}");
}

TEST(Merge, InputsAreNeverModified) {
  JsonValue base = decodeJson("{\"s\": [{\"id\": 1, \"v\": {\"x\": 1}}], \"o\": {\"p\": 1}}");
  JsonValue overlay = decodeJson("{\"s\": [{\"id\": 1, \"v\": {\"y\": 2}}], \"o\": {\"q\": 2}}");
  std::string baseBefore = compactJson(base);
  std::string overlayBefore = compactJson(overlay);
  JsonValue merged = _merge(base, overlay, "root");
  EXPECT_EQ(compactJson(merged),
            "{\"s\":[{\"id\":1,\"v\":{\"x\":1,\"y\":2}}],\"o\":{\"p\":1,\"q\":2}}");
  EXPECT_EQ(compactJson(base), baseBefore);
  EXPECT_EQ(compactJson(overlay), overlayBefore);
}

}  // namespace
}  // namespace kel
