// The content type of a file answer, chosen by how the file's path ends.
#pragma once

#include <string_view>

namespace kel {

inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

// ".json": JSON; ".kel" and ".gzip": bytes; anything else: plain text. The
// comparison is case-sensitive (".JSON" is plain text).
std::string_view _getContentType(std::string_view path);

}  // namespace kel
