// Answers of a running server over real loopback connections: files, content
// types, listings, not-found texts and methods.
#include "local_server/http_test_client.h"
#include "local_server/served_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

namespace kel {
namespace {

using test::httpRequest;
using test::TestConnection;

class AnswersTest : public test::ServedFolderTest {};

// The UTF-8 bytes of the replacement character, which the not-found text puts in place of bytes it
// cannot show.
const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

// std::getline splits on '\n' and yields no empty last element for a trailing newline. A listing
// of header, n entries and footer therefore gives n + 2 lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(AnswersTest, SendsFilesWithContentTypeByNameEnding) {
  struct Case {
    const char* name;
    const char* contentType;
  };
  // The type follows the exact name ending. Only a lower-case ".json" is JSON and ".kel" or
  // ".gzip" binary. Every other name, ".html" and upper-case ".JSON" included, is plain text.
  const Case cases[] = {
      {"systems.json", "application/json; charset=utf-8"},
      {"systems.kel", "application/octet-stream"},
      {"sys/resources.kel.gzip", "application/octet-stream"},
      {"index.html", "text/plain; charset=utf-8"},
      {"UPPER.JSON", "text/plain; charset=utf-8"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"README", "text/plain; charset=utf-8"},
      {"empty.json", "application/json; charset=utf-8"},
  };
  for (const auto& c : cases) {
    // empty.json is written with no content, so a zero-length body is checked too.
    folder.write(c.name,
                 std::string(c.name) == "empty.json" ? "" : "content of " + std::string(c.name));
  }
  startServing();
  for (const auto& c : cases) {
    const auto response = httpRequest(port, "/" + std::string(c.name));
    EXPECT_EQ(response.status, 200) << c.name;
    EXPECT_EQ(response.header("content-type"), c.contentType) << c.name;
    // The body is compared with what is on disk, read back through TempTree.
    EXPECT_EQ(response.body, test::TempTree::read(folder / c.name)) << c.name;
  }
}

TEST_F(AnswersTest, ListsTheServedFolderInEnumerationOrder) {
  folder.write("systems.kel", "x");
  folder.write(".hidden", "x");
  folder.mkdir("My System");
  folder.mkdir("empty");
  std::filesystem::create_directory_symlink(folder / "My System", folder / "link to folder");
  std::filesystem::create_symlink(folder / "gone", folder / "dangling");
  startServing();

  const auto response = httpRequest(port, "/");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "text/html; charset=utf-8");
  const std::vector<std::string> lines = linesOf(response.body);
  // Eight lines are the heading, the six entries and the closing line; ".hidden" counts as one of
  // the entries.
  ASSERT_EQ(lines.size(), 8u) << response.body;
  EXPECT_EQ(lines.front(), "<html><body><h3>📁 Directory listing for /</h3><ul>");
  EXPECT_EQ(lines.back(), "</ul></body></html>");
  EXPECT_EQ(response.body.back(), '\n');
  // Links followed, hidden entries shown, the dangling link a file entry.
  const std::set<std::string> entries(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(entries, (std::set<std::string>{
                         "<li><a href=\"/systems.kel\">📄 systems.kel</a></li>",
                         "<li><a href=\"/.hidden\">📄 .hidden</a></li>",
                         "<li><a href=\"/My%20System/\">📁 My%20System</a></li>",
                         "<li><a href=\"/empty/\">📁 empty</a></li>",
                         "<li><a href=\"/link%20to%20folder/\">📁 link%20to%20folder</a></li>",
                         "<li><a href=\"/dangling\">📄 dangling</a></li>",
                     }));
  // In the order the file system enumerates the folder, unsorted.
  std::vector<std::string> enumerated;
  // The expected order comes from the same directory_iterator enumeration the listing is held to.
  for (const auto& entry : std::filesystem::directory_iterator(folder.root())) {
    enumerated.push_back(entry.path().filename().string());
  }
  std::vector<std::string> listed;
  for (auto line = lines.begin() + 1; line != lines.end() - 1; ++line) {
    // The file and folder marks are each a 4-byte character plus a space, so one offset finds the
    // name after either.
    const std::size_t start = line->find("\">") + 2 + std::string("📄 ").size();
    std::string name = line->substr(start, line->find("</a>") - start);
    // Only these two names are encoded in the listing, so only they need mapping back to their
    // names on disk.
    listed.push_back(name == "My%20System"          ? "My System"
                     : name == "link%20to%20folder" ? "link to folder"
                                                    : name);
  }
  EXPECT_EQ(listed, enumerated);
}

TEST_F(AnswersTest, ListsAFolderWithOrWithoutTrailingSlashAlike) {
  folder.write("sub/a.json", "{}");
  folder.mkdir("sub/inner");
  folder.mkdir("empty");
  startServing();

  // Without the trailing slash, the links must still be built as "/sub/" plus the name.
  const auto withoutSlash = httpRequest(port, "/sub");
  const auto withSlash = httpRequest(port, "/sub/");
  EXPECT_EQ(withoutSlash.status, 200);
  const auto lines = linesOf(withSlash.body);
  const std::set<std::string> links(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(links, (std::set<std::string>{"<li><a href=\"/sub/a.json\">📄 a.json</a></li>",
                                          "<li><a href=\"/sub/inner/\">📁 inner</a></li>"}));
  EXPECT_EQ(linesOf(withoutSlash.body).front(),
            "<html><body><h3>📁 Directory listing for /sub</h3><ul>");
  EXPECT_EQ(linesOf(withoutSlash.body).size(), linesOf(withSlash.body).size());
  EXPECT_NE(withoutSlash.body.find("href=\"/sub/a.json\""), std::string::npos);
  // No "//" may appear anywhere, which rules out a link joined as "/sub" + "/" + "/a.json".
  EXPECT_EQ(withoutSlash.body.find("//"), std::string::npos);

  // An empty folder gives the exact two-line page with nothing between header and footer.
  EXPECT_EQ(httpRequest(port, "/empty/").body,
            "<html><body><h3>📁 Directory listing for /empty/</h3><ul>\n"
            "</ul></body></html>\n");
}

TEST_F(AnswersTest, MergesRepeatedSlashesSoListingLinksStayOnThisHost) {
  // "http://host:9090//" is what joining ".../" and "/x" gives; a link that
  // began with "//" would lead a browser to the host "systems.json".
  folder.write("systems.json", "{}");
  folder.write("sub/a.json", "[]");
  startServing();

  // "//" is taken as the root: the heading reads "/" and no link starts with "//".
  const auto root = httpRequest(port, "//");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(linesOf(root.body).front(), "<html><body><h3>📁 Directory listing for /</h3><ul>");
  EXPECT_NE(root.body.find("<a href=\"/systems.json\">"), std::string::npos) << root.body;
  EXPECT_NE(root.body.find("<a href=\"/sub/\">"), std::string::npos) << root.body;
  EXPECT_EQ(root.body.find("\"//"), std::string::npos) << root.body;

  // Repeated slashes inside the path merge too, and the heading keeps a single trailing slash.
  const auto sub = httpRequest(port, "//sub//");
  EXPECT_EQ(linesOf(sub.body).front(), "<html><body><h3>📁 Directory listing for /sub/</h3><ul>");
  EXPECT_NE(sub.body.find("<a href=\"/sub/a.json\">"), std::string::npos) << sub.body;

  EXPECT_EQ(httpRequest(port, "//sub///a.json").body, "[]");
  // The not-found text also shows the merged path, one slash between the root and the name.
  EXPECT_EQ(httpRequest(port, "///missing").body, "File not found: " + this->root() + "/missing");
}

TEST_F(AnswersTest, EncodesSpecialNamesAndTheirLinksLeadBack) {
  // Each pair is a name on disk and the percent-encoding the listing must use for it. Space, "&",
  // "#" and "%" are encoded, and so is each byte of a multi-byte UTF-8 character.
  const std::pair<const char*, const char*> names[] = {
      {"with space.json", "with%20space.json"}, {"a&b.kel", "a%26b.kel"},
      {"issue#3.txt", "issue%233.txt"},         {"100%.txt", "100%25.txt"},
      {"caf\xC3\xA9.json", "caf%C3%A9.json"},
  };
  // Each file holds its own name, so following a link shows which file was reached.
  for (const auto& [name, encoded] : names) folder.write(std::string("dir/") + name, name);
  startServing();

  const auto listing = httpRequest(port, "/dir/").body;
  for (const auto& [name, encoded] : names) {
    const auto line =
        "<li><a href=\"/dir/" + std::string(encoded) + "\">📄 " + encoded + "</a></li>";
    EXPECT_NE(listing.find(line), std::string::npos) << name;
    // Requesting the encoded link must decode back to the file of that name.
    const auto followed = httpRequest(port, "/dir/" + std::string(encoded));
    EXPECT_EQ(followed.status, 200) << name;
    EXPECT_EQ(followed.body, name);
  }
}

TEST_F(AnswersTest, AnswersMissingFilesWithNotFoundText) {
  folder.write("systems.json", "{}");
  startServing();
  struct Case {
    const char* target;
    std::string body;
  };
  // The not-found text shows the decoded path after "." and ".." are resolved and the query is
  // dropped. A trailing slash after a file name is kept.
  const Case cases[] = {
      {"/missing.json", "File not found: " + root() + "/missing.json"},
      {"/My%20System/system.kel", "File not found: " + root() + "/My System/system.kel"},
      {"/systems.json/", "File not found: " + root() + "/systems.json/"},
      {"/a/../nothing?x=1", "File not found: " + root() + "/nothing"},
      // The path is shown as valid UTF-8 without control characters: each
      // maximal invalid subsequence, C0 control (tab included) and DEL
      // becomes one U+FFFD; everything else stays, C1 controls included.
      {"/a%09b%0D%0A%1B%7F", "File not found: " + root() + "/a" + kR + "b" + kR + kR + kR + kR},
      {"/x%00.json", "File not found: " + root() + "/x" + kR + ".json"},
      {"/caf%E9/%E2%82x", "File not found: " + root() + "/caf" + kR + "/" + kR + "x"},
      {"/%C0%AF%ED%A0%80", "File not found: " + root() + "/" + kR + kR + kR + kR + kR},
      {"/caf%C3%A9%C2%85~%22%3C", "File not found: " + root() + "/caf\xC3\xA9\xC2\x85~\"<"},
  };
  for (const auto& c : cases) {
    const auto response = httpRequest(port, c.target);
    EXPECT_EQ(response.status, 404) << c.target;
    EXPECT_EQ(response.header("content-type"), "text/plain; charset=utf-8") << c.target;
    EXPECT_EQ(response.body, c.body) << c.target;
  }
}

TEST_F(AnswersTest, ShowsTheServedFolderInTheNotFoundTextAsValidUtf8) {
  // The served folder itself has a tab and bytes that are not UTF-8, so the root in the text is
  // cleaned as the request path is.
  served = folder.root() / "out\tput\xE9\x01";
  std::filesystem::create_directories(served);
  startServing();
  EXPECT_EQ(httpRequest(port, "/missing").body, "File not found: " + folder.root().string() +
                                                    "/out" + kR + "put" + kR + kR + "/missing");
}

TEST_F(AnswersTest, IgnoresQueryMethodAndBodyButHeadGetsNoBody) {
  folder.write("systems.json", R"({"systems":[]})");
  startServing();

  EXPECT_EQ(httpRequest(port, "/systems.json?x=1").body, R"({"systems":[]})");
  EXPECT_EQ(httpRequest(port, "/a/../systems.json").body, R"({"systems":[]})");
  // Any method other than HEAD is answered as GET. The five-byte request body is read and ignored.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "BREW"}) {
    TestConnection connection(port);
    connection.send(std::string(method) +
                    " /systems.json HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    const auto response = connection.readResponse();
    EXPECT_EQ(response.status, 200) << method;
    EXPECT_EQ(response.body, R"({"systems":[]})") << method;
  }
  // The file is unchanged after PUT, POST and DELETE.
  EXPECT_EQ(test::TempTree::read(folder / "systems.json"), R"({"systems":[]})");

  TestConnection connection(port);
  // Two HEAD requests are sent pipelined in one write. Reading the second answer right after the
  // first head checks that no body came between them.
  connection.send(
      "HEAD /systems.json HTTP/1.1\r\nHost: x\r\n\r\nHEAD /nope HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto head = connection.readResponse(/*afterHead=*/true);
  EXPECT_EQ(head.status, 200);
  // The head still gives the length the body would have: {"systems":[]} is 14 bytes.
  EXPECT_EQ(head.header("content-length"), "14");
  EXPECT_EQ(head.header("content-type"), "application/json; charset=utf-8");
  // The next answer follows the first head directly: no body in between.
  EXPECT_EQ(connection.readResponse(/*afterHead=*/true).status, 404);
}

TEST_F(AnswersTest, ServesTheTargetPathOfAbsoluteFormRequests) {
  folder.write("systems.json", "{}");
  startServing();
  TestConnection connection(port);
  // The scheme and host of an absolute-form target are skipped and its path is resolved like any
  // other. A target with no path at all means the root, which gives a listing.
  connection.send(
      "GET http://example.com/x/../systems.json?q HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET http://example.com HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(connection.readResponse().body, "{}");
  const auto root = connection.readResponse();
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.header("content-type"), "text/html; charset=utf-8");
}

TEST_F(AnswersTest, ListingCannotBeMadeToCarryMarkup) {
  // A folder whose name is markup, requested with the raw characters that
  // HTTP parsers accept in a target.
  folder.write("\"><img src=x onerror=alert('x')>/x", "");
  startServing();
  // The spaces go as %20 and the other characters raw.
  const auto response = httpRequest(port, "/\"><img%20src=x%20onerror=alert('x')>/");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body.find("<img"), std::string::npos);
  // The heading escapes quote, less-than, greater-than and apostrophe as entities, so no tag
  // survives in the page.
  EXPECT_NE(
      response.body.find("for /&quot;&gt;&lt;img%20src=x%20onerror=alert(&#39;x&#39;)&gt;/</h3>"),
      std::string::npos)
      << response.body;
}

}  // namespace
}  // namespace kel
