/*
 * Turns the target of an HTTP request into a path below a root folder without touching the file
 * system. pathComponent strips any scheme and authority and cuts off the query and fragment.
 * requestPathOf then merges repeated slashes and removes dot segments while the text is still
 * escaped. targetPathOf splits the result on "/", percent-decodes each segment and joins the
 * segments under the root. Decoding comes only after dot removal, so an escaped "%2E%2E" is not
 * removed as a dot segment. It survives as a segment, decodes to "..", and is caught by
 * isConfinedSegment.
 */
#include "local_server/request_target_internal.h"

#include "base/unicode_text.h"

#include <algorithm>

namespace kel {
namespace {

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Returns -1 for any character that is not a hexadecimal digit. percentDecode relies on this to
// keep such a "%" as it stands.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of "scheme:" at the start of `target` (RFC 3986: ALPHA *( ALPHA /
// DIGIT / "+" / "-" / "." ) ":"), or 0 when there is none.
std::size_t schemeLength(std::string_view target) {
  if (target.empty() || !isAlpha(target[0])) return 0;
  for (std::size_t i = 1; i < target.size(); ++i) {
    const char c = target[i];
    if (c == ':') return i + 1;
    if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// The path component of a request target (RFC 3986 section 3).
std::string_view pathComponent(std::string_view target) {
  if (target.empty() || target[0] != '/') {
    if (const auto scheme = schemeLength(target); scheme > 0) {
      target.remove_prefix(scheme);
      if (target.substr(0, 2) == "//") {  // an authority: up to the path
        target.remove_prefix(2);
        target.remove_prefix(std::min(target.find_first_of("/?#"), target.size()));
      }
    }
  }
  return target.substr(0, target.find_first_of("?#"));
}

bool isConfinedSegment(std::string_view decoded) {
  if (decoded == "." || decoded == "..") return false;
  // The view is built with an explicit length of 3 so that the NUL byte is part of the set; a
  // plain literal would end before it.
  if (decoded.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return isValidUtf8(decoded);
}

}  // namespace

std::string requestPathOf(std::string_view target) {
  const auto path = pathComponent(target);
  // A path that is empty or does not start with "/" (such as "*") gets a leading "/". Later steps
  // can therefore rely on the first character.
  std::string merged = path.empty() || path[0] != '/' ? "/" : "";
  merged.reserve(merged.size() + path.size());
  for (const char c : path) {
    // A "/" is appended only when the output does not already end in one, so "//a//b/" becomes
    // "/a/b/".
    if (c != '/' || merged.empty() || merged.back() != '/') merged += c;
  }
  return removeDotSegments(merged);
}

// Rules A and D apply only to input that does not begin with "/". Every other rule leaves an input
// that starts with "/" still starting with one.
std::string removeDotSegments(std::string_view input) {
  std::string output;
  output.reserve(input.size());
  const auto removeLastOutputSegment = [&output] {
    const auto slash = output.rfind('/');
    // Erases from the last "/" onwards, so "/a/b" becomes "/a". Output with no "/" is cleared.
    // Trace for "/a/../c": rule E gives output "/a". Rule C empties the output and leaves "/c".
    // Rule E then gives "/c".
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {  // A
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {  // A
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {  // B
      input.remove_prefix(2);
    } else if (input == "/.") {  // B
      output += '/';
      input = {};
    } else if (input.starts_with("/../")) {  // C
      input.remove_prefix(3);
      removeLastOutputSegment();
    } else if (input == "/..") {  // C
      removeLastOutputSegment();
      output += '/';
      input = {};
    } else if (input == "." || input == "..") {  // D
      input = {};
    } else {  // E: move the first segment, with its leading "/", to the output
      // The search starts at 1 to skip the segment's own leading slash. With npos, substr takes
      // the whole remaining input.
      const auto end = input.find('/', 1);
      const auto segment = input.substr(0, end);
      output.append(segment);
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The test "i + 2 < size" ensures both hex digits exist: "%41" decodes to "A", but a trailing
    // "%4" or "%zz" is copied unchanged. "%2F" becomes a real "/" inside a segment, which
    // isConfinedSegment then rejects.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TargetPath targetPathOf(std::string_view rootPath, std::string_view requestPath) {
  TargetPath target;
  target.confined = true;
  std::string decodedRest;
  // This drops the leading "/" of the request path. The request path "/" leaves an empty rest,
  // which becomes one empty segment and gives the path rootPath + "/".
  std::string_view rest = requestPath.substr(requestPath.empty() ? 0 : 1);
  // The loop always runs at least once. A trailing "/" yields a final empty segment, so "/a/"
  // gives rootPath + "/a/".
  for (bool first = true;; first = false) {
    const auto slash = rest.find('/');
    const auto decoded = percentDecode(rest.substr(0, slash));
    if (!first) decodedRest += '/';
    decodedRest += decoded;
    // One bad segment marks the whole target as not confined, but the path is still built in full.
    // For example, "/a/%2E%2E/b" yields a segment ".." and so confined is false.
    if (!isConfinedSegment(decoded)) target.confined = false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  target.path.reserve(rootPath.size() + 1 + decodedRest.size());
  target.path.append(rootPath);
  target.path += '/';
  target.path += decodedRest;
  return target;
}

}  // namespace kel
