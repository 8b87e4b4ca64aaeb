#include "local_server/response_head_internal.h"

#include <charconv>
#include <ctime>

namespace kel {
namespace {

std::string_view statusLine(int status) {
  switch (status) {
    case 200:
      return "HTTP/1.1 200 OK\r\n";
    case 400:
      return "HTTP/1.1 400 Bad Request\r\n";
    case 404:
      return "HTTP/1.1 404 Not Found\r\n";
    case 431:
      return "HTTP/1.1 431 Request Header Fields Too Large\r\n";
    default:
      return "HTTP/1.1 500 Internal Server Error\r\n";
  }
}

void appendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT"), independent of the locale.
std::string httpDate(std::time_t now) {
  static constexpr std::string_view kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::string text;
  text.append(kDays[utc.tm_wday]).append(", ");
  appendTwoDigits(text, utc.tm_mday);
  text.append(" ").append(kMonths[utc.tm_mon]).append(" ");
  text.append(std::to_string(utc.tm_year + 1900)).append(" ");
  appendTwoDigits(text, utc.tm_hour);
  text += ':';
  appendTwoDigits(text, utc.tm_min);
  text += ':';
  appendTwoDigits(text, utc.tm_sec);
  text.append(" GMT");
  return text;
}

// The date changes once a second; each I/O thread formats it once per second.
std::string_view currentHttpDate() {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cachedText;
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cachedSecond = now;
    cachedText = httpDate(now);
  }
  return cachedText;
}

}  // namespace

void writeResponseHead(std::string& out, const ResponseHead& head) {
  out.assign(statusLine(head.status));
  out.append("Date: ").append(currentHttpDate()).append("\r\n");
  if (!head.contentType.empty())
    out.append("Content-Type: ").append(head.contentType).append("\r\n");
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, head.contentLength).ptr;
  out.append("Content-Length: ").append(digits, end).append("\r\n");
  if (!head.keepAlive) {
    out.append("Connection: close\r\n");
  } else if (head.http10) {
    out.append("Connection: keep-alive\r\n");
  }
  out.append("\r\n");
}

}  // namespace kel
