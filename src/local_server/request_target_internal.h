// From the request target of an HTTP request to a path inside the served
// folder. Pure functions: no file system access, so that unit tests and the
// fuzzer can drive them directly.
#pragma once

#include <string>
#include <string_view>

namespace kel {

// The request path: the path of the target without query or fragment, with
// repeated slashes merged into one and then dot segments removed ("//a//b/"
// gives "/a/b/"), so that a listing's links never begin with "//", which a
// browser would read as another host. Percent-escapes are kept as they
// arrived ("%2F" is no slash). It always begins with "/": an absolute-form
// target ("http://host/a") contributes its path, an empty path counts as "/",
// and any other form is read as a path below "/".
std::string requestPathOf(std::string_view target);

// Dot-segment removal of RFC 3986, section 5.2.4: "/a/./b/../c" gives "/a/c",
// "/../x" gives "/x".
std::string removeDotSegments(std::string_view path);

// Decodes "%XX" escapes; a "%" not followed by two hexadecimal digits stands
// for itself.
std::string percentDecode(std::string_view text);

struct TargetPath {
  // rootPath, "/", then the decoded segments of the request path joined by
  // "/", byte for byte.
  std::string path;
  // False when a decoded segment is "." or "..", holds "/", "\" or NUL, or is
  // not valid UTF-8: such a request must not touch the file system.
  bool confined = false;
};

// `requestPath` as returned by requestPathOf.
TargetPath targetPathOf(std::string_view rootPath, std::string_view requestPath);

}  // namespace kel
