/*
 * Tests the HTTP date helpers. appendHttpDate adds an IMF-fixdate to whatever the string already
 * holds. parseHttpDate accepts the three forms in the table and yields nullopt for every other
 * text in it.
 */
#include "local_server/http_date_internal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kel {
namespace {

TEST(HttpDate, WritesImfFixdate) {
  std::string out = "Date: ";
  // 1'700'000'000 s is 19675 whole days (1'699'920'000 s) plus 80'000 s, and 80'000 s is 22 h, 13
  // min and 20 s, so the time reads 22:13:20.
  appendHttpDate(out, 1'700'000'000);
  EXPECT_EQ(out, "Date: Tue, 14 Nov 2023 22:13:20 GMT");
  out.clear();
  // Zero seconds must give the epoch itself, with every field zero-padded to its fixed width.
  appendHttpDate(out, 0);
  EXPECT_EQ(out, "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(HttpDate, ReadsAllThreeFormsAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Each valid form maps to the same second count, and so does a leap day. Near misses must fail:
  // an impossible date or hour, another zone name, a trailing space, a one-digit day where two are
  // needed, and ISO 8601.
  const Case cases[] = {
      {"Tue, 14 Nov 2023 22:13:20 GMT", 1'700'000'000},
      {"Tuesday, 14-Nov-23 22:13:20 GMT", 1'700'000'000},
      {"Tue Nov 14 22:13:20 2023", 1'700'000'000},
      {"Sun Nov  6 08:49:37 1994", 784'111'777},  // asctime pads the day with a space
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784'111'777},
      {"Thu, 29 Feb 2024 00:00:00 GMT", 1'709'164'800},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 30 Feb 2023 00:00:00 GMT", std::nullopt},  // no such day
      {"Tue, 14 Nov 2023 24:00:00 GMT", std::nullopt},
      {"Tue, 14 Nov 2023 22:13:20 UTC", std::nullopt},
      {"Tue, 14 Nov 2023 22:13:20 GMT ", std::nullopt},
      {"Tue, 14 nov 2023 22:13:20 GMT", std::nullopt},  // names are case-sensitive
      {"Tue, 4 Nov 2023 22:13:20 GMT", std::nullopt},
      {"2023-11-14T22:13:20Z", std::nullopt},
      {"", std::nullopt},
  };
  // The text goes with each failure, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(parseHttpDate(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace kel
