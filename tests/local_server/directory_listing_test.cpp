/*
 * Tests two helpers: componentEncode, which percent-encodes each byte of a name except letters,
 * digits and -_.!~*'(), and directoryListingHtml, which builds a listing page from a request path
 * and entries. Each entry becomes a list item that links the request path and the encoded name,
 * joined by one slash; an entry flagged true gets a trailing slash and a folder icon.
 */
#include "local_server/directory_listing_internal.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(ComponentEncode, KeepsOnlyUnreservedCharacters) {
  struct Case {
    const char* name;
    const char* encoded;
  };
  const Case cases[] = {
      {"systems.kel", "systems.kel"},
      {"My System", "My%20System"},
      {"a&b", "a%26b"},
      {"a#b", "a%23b"},
      {"100%", "100%25"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"-_.!~*'()", "-_.!~*'()"},
      {"a/b?c=d+e", "a%2Fb%3Fc%3Dd%2Be"},
      {"<x>\"", "%3Cx%3E%22"},
      {"\xF0\x9F\x93\x81", "%F0%9F%93%81"},
  };
  // Encoding works byte by byte, so a multi-byte character such as é (C3 A9) becomes two uppercase
  // hex escapes.
  for (const auto& c : cases) EXPECT_EQ(componentEncode(c.name), c.encoded) << c.name;
}

TEST(DirectoryListingHtml, WritesHeadingEntriesAndClosingLine) {
  const std::vector<ListingEntry> entries = {{"systems.kel", false}, {"My System", true}};
  // The visible text is also the encoded name, so "My System" shows as My%20System.
  EXPECT_EQ(directoryListingHtml("/", entries),
            "<html><body><h3>📁 Directory listing for /</h3><ul>\n"
            "<li><a href=\"/systems.kel\">📄 systems.kel</a></li>\n"
            "<li><a href=\"/My%20System/\">📁 My%20System</a></li>\n"
            "</ul></body></html>\n");
}

TEST(DirectoryListingHtml, JoinsLinksWithOneSlashWhateverTheRequestPathEnd) {
  const std::vector<ListingEntry> entries = {{"x.json", false}};
  // Both forms must give "/sub/x.json", never "/subx.json" or "/sub//x.json".
  for (const char* requestPath : {"/sub", "/sub/"}) {
    EXPECT_NE(directoryListingHtml(requestPath, entries).find("<a href=\"/sub/x.json\">"),
              std::string::npos)
        << requestPath;
  }
}

TEST(DirectoryListingHtml, EmptyFolderHasOnlyHeadingAndClosingLine) {
  EXPECT_EQ(directoryListingHtml("/empty/", {}),
            "<html><body><h3>📁 Directory listing for /empty/</h3><ul>\n"
            "</ul></body></html>\n");
}

TEST(DirectoryListingHtml, EscapesMarkupInTheRequestPath) {
  const std::vector<ListingEntry> entries = {{"x", false}};
  const auto page = directoryListingHtml("/<script>'&\"", entries);
  // The escaped request path appears both in the heading and inside each href, just before "/x".
  EXPECT_EQ(page,
            "<html><body><h3>📁 Directory listing for /&lt;script&gt;&#39;&amp;&quot;</h3><ul>\n"
            "<li><a href=\"/&lt;script&gt;&#39;&amp;&quot;/x\">📄 x</a></li>\n"
            "</ul></body></html>\n");
}

}  // namespace
}  // namespace kel
