/*
 * Tests four request-target helpers, each called on its own. removeDotSegments resolves "." and
 * ".." in a path. requestPathOf reduces any request target to a path with slashes merged and dot
 * segments removed. percentDecode decodes valid escapes in a single pass. targetPathOf joins a
 * decoded request path below a root and reports whether the result stays confined. Each test is a
 * table of inputs and exact expected outputs.
 */
#include "local_server/request_target_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

// The empty input stays empty, and a relative input stays relative, as "mid/6" shows.
TEST(RemoveDotSegments, FollowsRfc3986) {
  struct Case {
    const char* input;
    const char* output;
  };
  const Case cases[] = {
      // The examples of RFC 3986 section 5.2.4 and 5.4.
      {"/a/b/c/./../../g", "/a/g"},
      {"mid/content=5/../6", "mid/6"},
      {"/a/./b/../c", "/a/c"},
      {"/../x", "/x"},
      {"/a/b/..", "/a/"},
      {"/a/b/.", "/a/b/"},
      {"/..", "/"},
      {"/.", "/"},
      {"/", "/"},
      {"/../../..//x", "//x"},
      {"/a/../../b/../../c", "/c"},
      {"/a/.../b", "/a/.../b"},  // three dots are a name
      {"/a/..b/.c", "/a/..b/.c"},
      {"/%2E%2E/x", "/%2E%2E/x"},  // escapes are not dots here
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(removeDotSegments(c.input), c.output) << c.input;
}

TEST(RequestPathOf, TakesThePathOfEveryTargetForm) {
  struct Case {
    const char* target;
    const char* requestPath;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/systems.json?x=1", "/systems.json"},
      {"/a/../systems.json", "/systems.json"},
      {"/My%20System/", "/My%20System/"},  // escapes kept
      {"/a#fragment", "/a"},
      {"/a?b/../..", "/a"},
      {"http://example.com/a/b?c", "/a/b"},
      {"HTTP://example.com:9090/../../etc/passwd", "/etc/passwd"},
      {"http://example.com", "/"},  // empty path
      {"http://example.com?x", "/"},
      {"http:relative/x", "/relative/x"},
      {"*", "/*"},
      {"example.com:443", "/443"},  // to a URI parser, a scheme and a path
      {"../../etc/passwd", "/etc/passwd"},
      {"", "/"},
      // Repeated slashes are merged before dot segments go.
      {"//", "/"},
      {"//systems.json", "/systems.json"},
      {"/a//b///c/", "/a/b/c/"},
      {"/a//../b", "/b"},
      {"//..//x", "/x"},
      {"http://example.com//a//b", "/a/b"},
      {"/a%2F%2Fb//c", "/a%2F%2Fb/c"},  // escaped slashes are no slashes here
  };
  for (const auto& c : cases) EXPECT_EQ(requestPathOf(c.target), c.requestPath) << c.target;
}

// Only a % followed by two hex digits, in either case, is decoded. Anything else is kept as
// written.
TEST(PercentDecode, DecodesValidEscapesOnly) {
  EXPECT_EQ(percentDecode("My%20System"), "My System");
  EXPECT_EQ(percentDecode("%c3%A9"), "\xC3\xA9");
  EXPECT_EQ(percentDecode("100%"), "100%");
  EXPECT_EQ(percentDecode("%4"), "%4");
  EXPECT_EQ(percentDecode("%zz%41"), "%zzA");
  EXPECT_EQ(percentDecode("%%41"), "%A");
  // "%2525" decodes once to "%25" and is not decoded again.
  EXPECT_EQ(percentDecode("%2525"), "%25");  // decoded once only
}

// Each case must be confined, with the decoded bytes appended to the root. targetPathOf itself
// keeps a doubled slash, as "//x" shows.
TEST(TargetPathOf, JoinsDecodedSegmentsBelowTheRoot) {
  struct Case {
    const char* requestPath;
    const char* path;
  };
  const Case cases[] = {
      {"/", "/srv/out/"},
      {"/systems.json", "/srv/out/systems.json"},
      {"/My%20System/", "/srv/out/My System/"},
      {"/caf%C3%A9/x", "/srv/out/caf\xC3\xA9/x"},
      {"/a%23b", "/srv/out/a#b"},
      {"//x", "/srv/out//x"},
      {"/%2E%2Efoo", "/srv/out/..foo"},
  };
  for (const auto& c : cases) {
    const auto target = targetPathOf("/srv/out", c.requestPath);
    EXPECT_TRUE(target.confined) << c.requestPath;
    EXPECT_EQ(target.path, c.path) << c.requestPath;
  }
}

// Even when a path is refused, the decoded path is returned with confined false. The cases cover
// encoded dots and slashes, backslashes, NUL, and byte sequences that are not valid UTF-8.
TEST(TargetPathOf, RejectsEverySegmentThatCouldLeaveTheRoot) {
  struct Case {
    std::string requestPath;
    std::string path;  // byte for byte; the not-found answer makes it readable
  };
  const Case cases[] = {
      {"/..%2Fsecret", "/srv/out/../secret"},
      {"/%2E%2E/secret", "/srv/out/../secret"},
      {"/%2e%2e/secret", "/srv/out/../secret"},
      {"/%2E/x", "/srv/out/./x"},
      {"/a/.%2E/.%2e/secret", "/srv/out/a/../../secret"},
      {"/%2F/etc/passwd", "/srv/out///etc/passwd"},
      {"/..%5Csecret", "/srv/out/..\\secret"},
      {"/a\\..\\..\\secret", "/srv/out/a\\..\\..\\secret"},
      {"/x%00.json", std::string("/srv/out/x") + '\0' + ".json"},
      {"/%C0%AE%C0%AE/secret", "/srv/out/\xC0\xAE\xC0\xAE/secret"},
      {"/%E0%80%AE", "/srv/out/\xE0\x80\xAE"},         // overlong
      {"/%ED%A0%80", "/srv/out/\xED\xA0\x80"},         // surrogate
      {"/%F4%90%80%80", "/srv/out/\xF4\x90\x80\x80"},  // > U+10FFFF
      {"/%FF", "/srv/out/\xFF"},
      {"/caf\xE9", "/srv/out/caf\xE9"},  // raw Latin-1 byte
  };
  for (const auto& c : cases) {
    const auto target = targetPathOf("/srv/out", c.requestPath);
    // Every case here must come back with confined false, whatever its path.
    EXPECT_FALSE(target.confined) << c.requestPath;
    EXPECT_EQ(target.path, c.path) << c.requestPath;
  }
}

}  // namespace
}  // namespace kel
