/*
 * Decides how much of a file answers a request, checking validators before the Range field.
 * If-None-Match, or If-Modified-Since when it is absent, may give 304; only after that does a
 * GET's Range, gated by If-Range, give 206, 416 or the whole file. ifNoneMatchMatches walks a
 * comma-separated list of entity tags and is shared by file answers and folder listings.
 */
#include "local_server/file_part_internal.h"

#include "local_server/byte_range_internal.h"
#include "local_server/field_text_internal.h"
#include "local_server/http_date_internal.h"

namespace kel {

bool ifNoneMatchMatches(std::string_view field, std::string_view tag) {
  for (;;) {
    while (!field.empty() && (field.front() == ',' || isOptionalWhitespace(field.front()))) {
      field.remove_prefix(1);
    }
    if (field.empty()) return false;
    if (field.front() == '*') return true;
    // Dropping W/ before comparing makes W/"x" match a strong "x", which is the weak comparison
    // If-None-Match calls for.
    if (field.starts_with("W/")) field.remove_prefix(2);
    if (field.empty() || field.front() != '"') return false;
    // The search starts after the opening quote; a tag with no closing quote ends the list as
    // malformed. The slice keeps both quotes, as the tag text does.
    const auto close = field.find('"', 1);
    if (close == std::string_view::npos) return false;
    if (field.substr(0, close + 1) == tag) return true;
    field.remove_prefix(close + 1);
  }
}

namespace {

// If-Range: a strong entity tag that equals ours, or the Last-Modified date
// itself. A weak tag never matches.
bool ifRangeHolds(std::string_view field, const FileVersion& version, std::string_view tag) {
  field = trimmedField(field);
  if (field.starts_with('"') || field.starts_with("W/")) return field == tag;
  const auto date = parseHttpDate(field);
  return date && *date == version.modifiedSeconds();
}

}  // namespace

FilePart chooseFilePart(const RequestConditions& conditions, const FileVersion& version,
                        const EntityTag& tag) {
  using Method = RequestConditions::Method;
  const FilePart whole{200, 0, version.size};
  if (conditions.method == Method::kOther) return whole;

  if (conditions.ifNoneMatch) {
    if (ifNoneMatchMatches(*conditions.ifNoneMatch, tag.text())) return {304, 0, 0};
  } else if (conditions.ifModifiedSince) {
    const auto since = parseHttpDate(trimmedField(*conditions.ifModifiedSince));
    // A file modified in the given second or earlier is not newer than the client's copy, so the
    // answer is 304.
    if (since && version.modifiedSeconds() <= *since) return {304, 0, 0};
  }

  if (conditions.method != Method::kGet || !conditions.range) return whole;
  // A failed If-Range does not refuse the request: Range is ignored and the whole file is sent.
  if (conditions.ifRange && !ifRangeHolds(*conditions.ifRange, version, tag.text())) return whole;
  const auto range = parseRange(*conditions.range, version.size);
  switch (range.kind) {
    case RangeRequest::Kind::kPart:
      return {206, range.range.first, range.range.length()};
    case RangeRequest::Kind::kUnsatisfiable:
      return {416, 0, 0};
    case RangeRequest::Kind::kWholeFile:
      break;
  }
  return whole;
}

bool listingNotModified(const RequestConditions& conditions) {
  return conditions.method != RequestConditions::Method::kOther && conditions.ifNoneMatch &&
         ifNoneMatchMatches(*conditions.ifNoneMatch, {});
}

}  // namespace kel
