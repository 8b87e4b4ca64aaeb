/*
 * Formats and parses HTTP dates with no locale or time zone involved. DateReader consumes the text
 * from left to right; after the first mismatch it stays failed and every later read returns 0, so
 * each of the three readers runs through all its fields and checks only finished() at the end.
 * parseHttpDate tries the IMF-fixdate, RFC 850 and asctime forms in that order, checks the field
 * ranges, and turns the date into epoch seconds with daysFromCivil. currentHttpDate keeps its text
 * per thread and formats it again only when the second changes.
 */
#include "local_server/http_date_internal.h"

#include <algorithm>
#include <array>
#include <ctime>

namespace kel {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void appendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// Days from 1970-01-01 to the given proleptic Gregorian date (Howard
// Hinnant's days_from_civil); no time zone or locale involved.
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // January and February count as months 13 and 14 of the year before, so the leap day falls last
  // in the shifted year. Trace of 1970-01-01: year 1969, era 4, yearOfEra 369, shiftedMonth 10,
  // dayOfYear 306, dayOfEra 135080, and 584388 + 135080 - 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so negative years subtract 399 first to land in the
  // era below.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = year - era * 400;
  const int shiftedMonth = month > 2 ? month - 3 : month + 9;
  const auto dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  const auto dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

int daysInMonth(std::int64_t year, int month) {
  // The month must be 1-12. parseHttpDate only calls this after it has checked month >= 1.
  static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kLengths[month - 1];
}

// Reads the fields of a date from left to right; any mismatch spoils it.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  void literal(std::string_view expected) {
    if (!ok_ || text_.substr(0, expected.size()) != expected) {
      fail();
      return;
    }
    text_.remove_prefix(expected.size());
  }

  template <std::size_t N>
  int oneOf(const std::array<std::string_view, N>& names) {
    // Names are tried in order, and the first one that is a prefix of the text wins. The loop does
    // nothing once the reader has failed.
    for (std::size_t i = 0; i < N && ok_; ++i) {
      if (text_.substr(0, names[i].size()) == names[i]) {
        text_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    return fail();
  }

  // Exactly `count` digits; asctime pads a one-digit day with a space instead.
  int digits(std::size_t count, bool spacePadded = false) {
    if (!ok_ || text_.size() < count) return fail();
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[i];
      // Only the first position may hold the space, so " 6" reads as 6 while "  " fails at its
      // second character.
      if (spacePadded && i == 0 && c == ' ') continue;
      if (c < '0' || c > '9') return fail();
      value = value * 10 + (c - '0');
    }
    text_.remove_prefix(count);
    return value;
  }

  // The reader must both be unspoiled and have consumed all of the text, so trailing characters
  // reject the date.
  bool finished() const { return ok_ && text_.empty(); }

 private:
  int fail() {
    ok_ = false;
    return 0;
  }

  std::string_view text_;
  bool ok_ = true;
};

struct DateFields {
  std::int64_t year = 0;
  int month = 0;  // 1-12
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

void readTime(DateReader& reader, DateFields& date) {
  date.hour = reader.digits(2);
  reader.literal(":");
  date.minute = reader.digits(2);
  reader.literal(":");
  date.second = reader.digits(2);
}

std::optional<DateFields> readImfFixdate(std::string_view text) {
  DateReader reader(text);
  DateFields date;
  reader.oneOf(kDays);
  reader.literal(", ");
  date.day = reader.digits(2);
  reader.literal(" ");
  date.month = reader.oneOf(kMonths) + 1;
  reader.literal(" ");
  date.year = reader.digits(4);
  reader.literal(" ");
  readTime(reader, date);
  reader.literal(" GMT");
  if (!reader.finished()) return std::nullopt;
  return date;
}

std::optional<DateFields> readRfc850Date(std::string_view text) {
  DateReader reader(text);
  DateFields date;
  reader.oneOf(kLongDays);
  reader.literal(", ");
  date.day = reader.digits(2);
  reader.literal("-");
  date.month = reader.oneOf(kMonths) + 1;
  reader.literal("-");
  const int twoDigitYear = reader.digits(2);
  reader.literal(" ");
  readTime(reader, date);
  reader.literal(" GMT");
  if (!reader.finished()) return std::nullopt;
  // A two-digit year that looks more than 50 years ahead is in the past
  // (RFC 9110, section 5.6.7).
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const int currentYear = utc.tm_year + 1900;
  // The century comes from the current UTC year. For example, in 2024 "94" first gives 2094, which
  // is past 2074, so it becomes 1994.
  date.year = currentYear / 100 * 100 + twoDigitYear;
  if (date.year > currentYear + 50) date.year -= 100;
  return date;
}

std::optional<DateFields> readAsctimeDate(std::string_view text) {
  DateReader reader(text);
  DateFields date;
  reader.oneOf(kDays);
  reader.literal(" ");
  date.month = reader.oneOf(kMonths) + 1;
  reader.literal(" ");
  date.day = reader.digits(2, /*spacePadded=*/true);
  reader.literal(" ");
  readTime(reader, date);
  reader.literal(" ");
  date.year = reader.digits(4);
  if (!reader.finished()) return std::nullopt;
  return date;
}

}  // namespace

void appendHttpDate(std::string& out, std::int64_t secondsSinceEpoch) {
  const auto time = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm utc{};
  gmtime_r(&time, &utc);
  out.append(kDays[static_cast<std::size_t>(utc.tm_wday)]).append(", ");
  appendTwoDigits(out, utc.tm_mday);
  out.append(" ").append(kMonths[static_cast<std::size_t>(utc.tm_mon)]).append(" ");
  out.append(std::to_string(utc.tm_year + 1900)).append(" ");
  appendTwoDigits(out, utc.tm_hour);
  out += ':';
  appendTwoDigits(out, utc.tm_min);
  out += ':';
  appendTwoDigits(out, utc.tm_sec);
  out.append(" GMT");
}

std::string_view currentHttpDate() {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cachedText;
  const std::time_t now = std::time(nullptr);
  // The view returned points into this thread's cachedText, so it changes when a call in a later
  // second reformats the text.
  if (now != cachedSecond) {
    cachedSecond = now;
    cachedText.clear();
    appendHttpDate(cachedText, now);
  }
  return cachedText;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  auto date = readImfFixdate(text);
  if (!date) date = readRfc850Date(text);
  if (!date) date = readAsctimeDate(text);
  // A failed reader makes the date empty here. Short-circuit evaluation means daysInMonth only
  // ever sees a month of 1 or more. A second of 60 is accepted as a leap second.
  if (!date || date->month < 1 || date->day < 1 ||
      date->day > daysInMonth(date->year, date->month) || date->hour > 23 || date->minute > 59 ||
      date->second > 60) {
    return std::nullopt;
  }
  const auto days = daysFromCivil(date->year, date->month, date->day);
  // A leap second counts as :59. Example: 1994-11-06 is day 9075, so 08:49:37 gives 9075*86400 +
  // 28800 + 2940 + 37 = 784111777.
  return days * 86400 + date->hour * 3600 + date->minute * 60 + std::min(date->second, 59);
}

}  // namespace kel
