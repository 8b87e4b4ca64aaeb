/*
 * Reads the Prefer and Accept fields. Each field value is split at commas outside quoted strings,
 * then each element at semicolons, and its first part is read as a name with an optional value.
 * preferredWaitSeconds takes the first "wait" element and turns its value into bounded seconds;
 * acceptsEventStream looks for a text/event-stream range that no q=0 parameter refuses.
 */
#include "local_server/push_fields_internal.h"

#include "local_server/field_text_internal.h"

#include <algorithm>
#include <vector>

namespace kel {
namespace {

// Splits at `separator` outside quoted strings (where a backslash escapes
// the next character); elements are trimmed, empty ones dropped.
std::vector<std::string_view> splitOutsideQuotes(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool quoted = false;
  // Runs one past the end so the text after the last separator is emitted too: "a, b" gives "a"
  // and "b".
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      const char c = text[i];
      // Skips the escaped character, so an escaped quote neither ends the quoted string nor starts
      // one.
      if (quoted && c == '\\') {
        ++i;
        continue;
      }
      if (c == '"') quoted = !quoted;
      if (quoted || c != separator) continue;
    }
    const auto part = trimmedField(text.substr(start, i - start));
    if (!part.empty()) parts.push_back(part);
    // After the final pass start exceeds the size, but the loop has ended by then.
    start = i + 1;
  }
  return parts;
}

// "name=value" or "name": the name and the value, each trimmed, the value
// without its quotes.
std::pair<std::string_view, std::string_view> nameAndValue(std::string_view item) {
  const auto equals = item.find('=');
  if (equals == std::string_view::npos) return {trimmedField(item), {}};
  auto value = trimmedField(item.substr(equals + 1));
  // Quotes come off only when they enclose the value at both ends; a lone quote stays.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return {trimmedField(item.substr(0, equals)), value};
}

std::optional<unsigned> deltaSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Capping at 1200 keeps the sum from overflowing on long digit runs: "99999" goes 9, 99, 999,
    // then stays at 1200, and the clamp makes it 120.
    seconds = std::min(seconds * 10 + static_cast<unsigned>(c - '0'), kLongestWait * 10);
  }
  // "0" becomes 1 and "600" becomes 120.
  return std::clamp(seconds, kShortestWait, kLongestWait);
}

// q=0, q=0.0, q=0.00 or q=0.000.
bool isZeroWeight(std::string_view value) {
  if (value.empty() || value.front() != '0') return false;
  value.remove_prefix(1);
  if (value.empty()) return true;
  // The point plus at most three zeros: "0.000" passes, "0.0000" is over four characters and does
  // not.
  if (value.front() != '.' || value.size() > 4) return false;
  return std::all_of(value.begin() + 1, value.end(), [](char c) { return c == '0'; });
}

}  // namespace

std::optional<unsigned> preferredWaitSeconds(std::string_view prefer) {
  for (const auto preference : splitOutsideQuotes(prefer, ',')) {
    const auto parameters = splitOutsideQuotes(preference, ';');
    // An element made only of separators or spaces splits into nothing.
    if (parameters.empty()) continue;
    const auto [name, value] = nameAndValue(parameters.front());
    // The first wait decides even when its value is bad: "wait=soon, wait=5" gives nullopt.
    if (equalsIgnoringCase(name, "wait")) return deltaSeconds(value);
  }
  return std::nullopt;
}

bool acceptsEventStream(std::string_view accept) {
  for (const auto range : splitOutsideQuotes(accept, ',')) {
    const auto parameters = splitOutsideQuotes(range, ';');
    // The first part is the media range itself; its parameters follow it.
    if (parameters.empty() || !equalsIgnoringCase(parameters.front(), "text/event-stream")) {
      continue;
    }
    const bool refused = std::any_of(parameters.begin() + 1, parameters.end(), [](auto parameter) {
      const auto [name, value] = nameAndValue(parameter);
      return equalsIgnoringCase(name, "q") && isZeroWeight(value);
    });
    // A refused range does not end the search; a later text/event-stream range without q=0 still
    // counts.
    if (!refused) return true;
  }
  return false;
}

}  // namespace kel
