/*
 * Checks parts of a request by hand: httpVersionAt reads the version out of the request line of a
 * raw header, and transferCodingsEndInChunked judges a joined Transfer-Encoding list.
 */
#include "local_server/request_parser_internal.h"

#include <algorithm>

namespace kel {

std::optional<std::size_t> httpVersionAt(std::string_view head) {
  const auto line = head.substr(0, head.find("\r\n"));
  // "GET / HTTP/1.1" has two spaces; a target with a space in it, or a missing part, fails here.
  if (std::count(line.begin(), line.end(), ' ') != 2) return std::nullopt;  // method target version
  const auto at = line.rfind(' ') + 1;
  const auto version = line.substr(at);
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const bool wellFormed = version.size() == 8 && version.starts_with("HTTP/") &&
                          isDigit(version[5]) && version[6] == '.' && isDigit(version[7]);
  if (!wellFormed) return std::nullopt;
  // Skips the five characters of "HTTP/" to reach the major digit.
  return at + 5;
}

bool transferCodingsEndInChunked(std::string_view codings) {
  bool endsInChunked = false;
  bool chunkedBefore = false;
  for (;;) {
    const auto comma = codings.find(',');
    // A coding may carry parameters ("gzip;q=1" is no framing either).
    const auto element = trimmedField(codings.substr(0, comma));
    // Empty elements from ",," or a trailing comma are ignored and change neither flag.
    if (!element.empty()) {
      // Set once any earlier element was chunked: "chunked, chunked" ends true but with
      // chunkedBefore true, so it fails.
      chunkedBefore = chunkedBefore || endsInChunked;
      endsInChunked = equalsIgnoringCase(element, "chunked");
    }
    if (comma == std::string_view::npos) break;
    codings.remove_prefix(comma + 1);
  }
  return endsInChunked && !chunkedBefore;
}

}  // namespace kel
