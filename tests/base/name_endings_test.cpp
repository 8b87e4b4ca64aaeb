#include "base/name_endings.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

// One name through every rule, so the letter-case differences show side by side.
struct EndingCase {
  const char* name;
  bool anyCase;              // endsWithJsonInAnyCase
  const char* withoutAny;    // withoutJsonEndingInAnyCase (JSON names only)
  const char* withoutExact;  // withoutJsonEndingInExactCase
  bool exactCase;            // endsWithJsonInExactCase
};

TEST(NameEndings, EachRuleKeepsItsLetterCase) {
  const EndingCase cases[] = {
      {"goblin.json", true, "goblin", "goblin", true},
      {"fire_ball.kel.json", true, "fire_ball", "fire_ball", true},
      {"GOBLIN.JSON", true, "GOBLIN", "GOBLIN.JSON", false},
      {"Spells.KEL.json", true, "Spells", "Spells.KEL", true},
      {"x.kel.JSON", true, "x", "x.kel.JSON", false},
      // KELVIN SIGN lower-cases to "k": three bytes, one character dropped.
      {"k.\xE2\x84\xAA"
       "el.json",
       true, "k",
       "k.\xE2\x84\xAA"
       "el",
       true},
      {"\xC3\x81.JSON", true, "\xC3\x81", "\xC3\x81.JSON", false},
      {".json", true, "", "", true},
      {".kel.json", true, "", "", true},
      {"dir/a.Json", true, "dir/a", "dir/a.Json", false},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(endsWithJsonInAnyCase(c.name), c.anyCase);
    EXPECT_EQ(withoutJsonEndingInAnyCase(c.name), c.withoutAny);
    EXPECT_EQ(withoutJsonEndingInExactCase(c.name), c.withoutExact);
    EXPECT_EQ(endsWithJsonInExactCase(c.name), c.exactCase);
  }
}

TEST(NameEndings, OtherNamesHaveNoJsonEnding) {
  // A LONG S ("\xC5\xBF") upper-cases to "S" but lower-cases to itself.
  for (const char* name : {"notes.txt", "a.json.txt", "json", "a.jsonl", "a.kel", "",
                           "a.j\xC5\xBFon", "a.jso\xC3\xB1", "a.json\xC2\xA0"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(endsWithJsonInAnyCase(name));
    EXPECT_FALSE(endsWithJsonInExactCase(name));
    EXPECT_EQ(withoutJsonEndingInExactCase(name), name);
  }
}

}  // namespace
}  // namespace kel
