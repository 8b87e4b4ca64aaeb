/*
 * Parses a Range field into one answer. The unit must be bytes, and each comma-separated spec is
 * read against the file size; one invalid spec voids the whole field. parseRange counts the specs
 * and the satisfiable ones, readRangeSpec checks and clips one spec, and position reads its
 * numbers.
 */
#include "local_server/byte_range_internal.h"

#include "local_server/field_text_internal.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kel {
namespace {

// A non-empty run of decimal digits and nothing else.
std::optional<std::uint64_t> position(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A sign or any other stray character stops from_chars early and rejects the text.
  if (end != text.data() + text.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) return UINT64_MAX;  // beyond any file
  if (error != std::errc()) return std::nullopt;
  return value;
}

struct RangeSpec {
  bool valid = false;
  bool satisfiable = false;
  ByteRange range;  // clipped to the file when satisfiable
};

RangeSpec readRangeSpec(std::string_view text, std::uint64_t fileSize) {
  RangeSpec spec;
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return spec;
  const auto firstText = text.substr(0, dash);
  const auto lastText = text.substr(dash + 1);
  if (firstText.empty()) {  // "-n": the last n bytes
    const auto suffix = position(lastText);
    if (!suffix) return spec;
    spec.valid = true;
    // Example: "-500" on a 300-byte file gives 0-299; "-0", or any suffix on an empty file, is
    // valid but unsatisfiable.
    spec.satisfiable = *suffix > 0 && fileSize > 0;
    if (spec.satisfiable) spec.range = {fileSize - std::min(*suffix, fileSize), fileSize - 1};
    return spec;
  }
  const auto first = position(firstText);
  // An open end ("a-") reads as the largest position and is then clipped to the last byte.
  const auto last =
      lastText.empty() ? std::optional<std::uint64_t>(UINT64_MAX) : position(lastText);
  if (!first || !last || *last < *first) return spec;
  spec.valid = true;
  spec.satisfiable = *first < fileSize;
  // Example: "100-999" on a 300-byte file gives 100-299; "300-" is valid but unsatisfiable.
  if (spec.satisfiable) spec.range = {*first, std::min(*last, fileSize - 1)};
  return spec;
}

}  // namespace

RangeRequest parseRange(std::string_view field, std::uint64_t fileSize) {
  RangeRequest request;
  const auto equals = field.find('=');
  if (equals == std::string_view::npos ||
      !equalsIgnoringCase(trimmedField(field.substr(0, equals)), "bytes")) {
    return request;
  }
  std::string_view set = field.substr(equals + 1);
  int specs = 0;
  int satisfiable = 0;
  for (;;) {
    const auto comma = set.find(',');
    const auto text = trimmedField(set.substr(0, comma));
    // Empty list elements are allowed ("bytes=0-1, ,2-3"), but not an empty set.
    if (!text.empty()) {
      const auto spec = readRangeSpec(text, fileSize);
      if (!spec.valid) return request;
      ++specs;
      if (spec.satisfiable) {
        ++satisfiable;
        // With several satisfiable specs the last one is kept, but the kind stays whole file
        // below.
        request.range = spec.range;
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  // An empty set ("bytes=" or "bytes= , ") is ignored like an invalid field.
  if (specs == 0) return request;
  if (satisfiable == 0) {
    request.kind = RangeRequest::Kind::kUnsatisfiable;
  } else if (specs == 1) {
    request.kind = RangeRequest::Kind::kPart;
  }
  return request;
}

}  // namespace kel
