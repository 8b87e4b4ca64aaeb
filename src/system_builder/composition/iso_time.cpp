/*
 * Formats a time point as local ISO-8601 text with milliseconds, adding microsecond digits only
 * when they are not zero.
 */
#include "iso_time.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace kel {

std::string localIsoTime(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // floor, not truncation: a moment before 1970 still has a positive fraction.
  const auto seconds = floor<std::chrono::seconds>(when);
  // Always 0 to 999999, since `seconds` is the floor of `when`.
  const auto micros = duration_cast<microseconds>(when - seconds).count();
  const std::time_t clock = system_clock::to_time_t(seconds);
  std::tm local{};
  if (localtime_r(&clock, &local) == nullptr)
    throw std::runtime_error("cannot convert the time to local time");

  // Forty characters hold the 26 of the longest text with room for a year beyond four digits.
  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                             local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                             local.tm_min, local.tm_sec, static_cast<int>(micros / 1000));
  // 12.345600 s gives ".345600", 12.345000 s only ".345".
  if (micros % 1000 != 0) {
    length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length), "%03d",
                            static_cast<int>(micros % 1000));
  }
  return std::string(text, static_cast<std::size_t>(length));
}

std::string localIsoTimeNow() {
  return localIsoTime(std::chrono::system_clock::now());
}

}  // namespace kel
