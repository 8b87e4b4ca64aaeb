// Fuzzes the way a request target becomes a path below the served folder:
// dot-segment removal, per-segment decoding and confinement, and the
// not-found text that shows it. Any input that would let a request leave the
// root, show a control character or invalid UTF-8, or crash, is a finding.
#include "base/unicode_text.h"
#include "local_server/directory_listing_internal.h"
#include "local_server/request_answer_internal.h"
#include "local_server/request_target_internal.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kRoot = "/srv/root";
constexpr std::string_view kMissingRoot = "/nonexistent/kel-fuzz-root";

void check(bool condition) {
  if (!condition) std::abort();
}

bool isDotSegment(std::string_view segment) {
  return segment == "." || segment == "..";
}

// No "." or ".." segment anywhere in a slash-separated path.
bool hasNoDotSegments(std::string_view path) {
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    if (isDotSegment(path.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);

  const auto requestPath = kel::requestPathOf(target);
  check(!requestPath.empty() && requestPath[0] == '/');
  check(requestPath.find_first_of("?#") == std::string::npos);
  check(hasNoDotSegments(requestPath));
  check(requestPath.find("//") == std::string::npos);  // a listing's links stay on this host
  check(kel::removeDotSegments(requestPath) == requestPath);

  const auto resolved = kel::targetPathOf(kRoot, requestPath);
  check(std::string_view(resolved.path).substr(0, kRoot.size() + 1) == std::string(kRoot) + "/");
  if (resolved.confined) {
    const std::string_view below = std::string_view(resolved.path).substr(kRoot.size() + 1);
    check(below.find('\0') == std::string_view::npos);
    check(below.find('\\') == std::string_view::npos);
    check(kel::isValidUtf8(below));
    check(hasNoDotSegments(below));
    // However the operating system reads it, the path stays below the root.
    const auto normal = std::filesystem::path(resolved.path).lexically_normal().string();
    check(normal.rfind(std::string(kRoot), 0) == 0);
    check(normal.find("/../") == std::string::npos && !normal.ends_with("/.."));
  }

  // The not-found text is safe to show, whatever the request held: valid
  // UTF-8 without control characters. The root does not exist, so every
  // request gets it.
  const auto answer = kel::answerRequest(kMissingRoot, target);
  check(answer.status == 404);
  check(kel::isValidUtf8(answer.body));
  for (char c : answer.body) check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);

  // What a listing writes of the request path carries no markup.
  const auto shown = kel::htmlEscape(requestPath);
  check(shown.find_first_of("<>\"'") == std::string::npos);
  const auto page = kel::directoryListingHtml(requestPath, {{std::string(target), false}});
  check(page.rfind(
            "<html><body><h3>\xF0\x9F\x93\x81 Directory listing for " + shown + "</h3><ul>\n", 0) ==
        0);
  for (char c : kel::componentEncode(target)) {
    check(c != '/' && c != '<' && c != '"' && c != ' ' && static_cast<unsigned char>(c) < 0x80);
  }
  return 0;
}
