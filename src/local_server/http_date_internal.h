// HTTP dates (RFC 9110, section 5.6.7): the Date and Last-Modified of answers
// and the dates of conditional requests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// Appends the IMF-fixdate of `secondsSinceEpoch` ("Sun, 06 Nov 1994 08:49:37
// GMT"), independent of the locale.
void appendHttpDate(std::string& out, std::int64_t secondsSinceEpoch);

// The current date as IMF-fixdate; formatted once a second per thread.
std::string_view currentHttpDate();

// Seconds since the epoch of an IMF-fixdate, or of the obsolete RFC 850
// ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime ("Sun Nov  6 08:49:37 1994")
// forms that recipients must still accept. None for anything else.
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace kel
