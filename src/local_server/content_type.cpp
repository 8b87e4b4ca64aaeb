/*
 * Picks a response content type from how the path ends: JSON first, then two binary endings, else
 * plain text.
 */
#include "local_server/content_type_internal.h"

#include "base/name_endings.h"

namespace kel {

std::string_view _getContentType(std::string_view path) {
  if (endsWithJsonInExactCase(path)) return "application/json; charset=utf-8";
  if (path.ends_with(".kel") || path.ends_with(".gzip")) return "application/octet-stream";
  return kTextContentType;
}

}  // namespace kel
