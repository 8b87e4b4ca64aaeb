// Which part of a file answers a request: the whole file, one byte range, or
// nothing (304 Not Modified, 416 Range Not Satisfiable), after the validators
// and the Range field in the order of RFC 9110, section 13.2.2.
#pragma once

#include "local_server/file_version_internal.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// The fields of a request that can narrow a file answer. A field given more
// than once holds its values joined by ", ".
struct RequestConditions {
  enum class Method { kGet, kHead, kOther };
  Method method = Method::kGet;
  std::optional<std::string> ifNoneMatch;
  std::optional<std::string> ifModifiedSince;
  std::optional<std::string> range;
  std::optional<std::string> ifRange;
};

struct FilePart {
  int status = 200;  // 200, 206, 304 or 416
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // bytes of the body (before HEAD drops it)
};

// Methods other than GET and HEAD are answered like a GET without conditions,
// as every method is; ranges apply to GET only.
FilePart chooseFilePart(const RequestConditions& conditions, const FileVersion& version,
                        const EntityTag& tag);

// Whether an If-None-Match field names a current representation with the
// tag `tag`: "*", or a list of entity tags compared weakly (a W/ tag matches
// its strong twin). A malformed element ends the list. An empty `tag` (a
// folder listing, which has none) is matched by "*" alone.
bool ifNoneMatchMatches(std::string_view field, std::string_view tag);

// A folder listing has no validators, yet "If-None-Match: *" on a GET or HEAD
// asks only whether it exists: 304 (RFC 9110, section 13.1.2).
bool listingNotModified(const RequestConditions& conditions);

}  // namespace kel
