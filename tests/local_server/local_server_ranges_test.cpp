// Range requests and validators: resumable downloads and cheap polling for
// clients that send Range, If-Range, If-None-Match or If-Modified-Since.
// Requests without them are answered as before.
#include "local_server/http_test_client.h"
#include "local_server/served_folder.h"

#include "base/file_io.h"
#include "support/run_shell.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <random>

namespace kel {
namespace {

using test::TestConnection;

// The same seed gives the same bytes on every run. Each char takes the low 8 bits of a 32-bit
// mt19937 output. Seeds 1, 2 and 3 keep small, large and the curl file distinct.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

// 2023-11-14 22:13:20.123456789 UTC, a Tuesday.
constexpr timespec kModified{1'700'000'000, 123'456'789};
// kModified rendered as an HTTP date. The date has whole seconds only, so the nanoseconds of
// kModified are dropped.
constexpr char kLastModified[] = "Tue, 14 Nov 2023 22:13:20 GMT";

// The fixture writes two files with fixed times and an empty subdirectory, then starts serving,
// which provides port.
class RangesTest : public test::ServedFolderTest {
 protected:
  void SetUp() override {
    small = randomBytes(1000, 1);
    large = randomBytes(300 * 1024, 2);  // beyond the inline limit: sent with sendfile
    // Each pair holds a pointer to the member string, so the loop writes small and large without
    // copying them.
    for (const auto& [name, content] : {std::pair{"small.kel", &small}, {"large.kel", &large}}) {
      const auto path = folder.write(name, *content);
      // Sets both the access and modification times to kModified. A failed assert ends SetUp, and
      // the test body then does not run with wrong times.
      const timespec times[2] = {kModified, kModified};
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // sub gives the listing tests a second directory besides the root.
    folder.mkdir("sub");
    startServing();
  }

  // Opens one connection per request. Connection: close lets the server end the response by
  // closing. readResponse is told about HEAD so it reads no body despite Content-Length.
  test::HttpResponse request(const std::string& method, const std::string& target,
                             const std::string& headers = "") {
    TestConnection connection(port);
    connection.send(method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + headers +
                    "Connection: close\r\n\r\n");
    return connection.readResponse(method == "HEAD");
  }

  std::string small;
  std::string large;
};

TEST_F(RangesTest, FileAnswersCarryValidatorsAndAcceptRanges) {
  const auto response = request("GET", "/small.kel");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, small);
  EXPECT_EQ(response.header("accept-ranges"), "bytes");
  EXPECT_EQ(response.header("last-modified"), kLastModified);
  const auto tag = response.header("etag");
  // At least three characters: two quotes around a tag that is not empty.
  ASSERT_GE(tag.size(), 3u);
  EXPECT_EQ(tag.front(), '"') << "weak or unquoted: " << tag;
  EXPECT_EQ(tag.back(), '"') << tag;
  // The tag is stable for an unchanged file and differs between files.
  EXPECT_EQ(request("GET", "/small.kel").header("etag"), tag) << "the same file, another tag";
  EXPECT_NE(request("GET", "/large.kel").header("etag"), tag) << "two files, one tag";
}

TEST_F(RangesTest, AnswersRangesAndConditionsAsRfc9110Says) {
  const auto tag = request("GET", "/small.kel").header("etag");
  ASSERT_FALSE(tag.empty());
  const std::string earlier = "Tue, 14 Nov 2023 22:13:19 GMT";
  const std::string later = "Wed, 15 Nov 2023 08:00:00 GMT";

  // offset and length select the expected body from the file. With both 0, as in the 304 rows, the
  // body must be empty. An empty contentRange requires header() to return empty.
  struct Case {
    std::string method;
    std::string target;
    std::string headers;
    int status;
    std::size_t offset = 0;  // of the body within the file
    std::size_t length = 0;
    std::string contentRange = "";
  };
  // These match the sizes written in SetUp. 300 * 1024 = 307200, the total in the large
  // Content-Range values.
  const std::size_t kSmall = 1000;
  const std::size_t kLarge = 300 * 1024;
  // Worked rows: "bytes=-10" on 1000 bytes takes the last ten, 990-999. "995-5000" is clipped to
  // 995-999, length 5. "-5000" covers the whole file, 0-999. "1000-" starts past the end and gets
  // 416.
  const Case cases[] = {
      // Single ranges of every form, clipped to the file.
      {"GET", "/small.kel", "Range: bytes=0-9\r\n", 206, 0, 10, "bytes 0-9/1000"},
      {"GET", "/small.kel", "Range: bytes=990-\r\n", 206, 990, 10, "bytes 990-999/1000"},
      {"GET", "/small.kel", "Range: bytes=-10\r\n", 206, 990, 10, "bytes 990-999/1000"},
      {"GET", "/small.kel", "Range: bytes=995-5000\r\n", 206, 995, 5, "bytes 995-999/1000"},
      {"GET", "/small.kel", "Range: bytes=-5000\r\n", 206, 0, kSmall, "bytes 0-999/1000"},
      {"GET", "/small.kel", "Range: bytes=7-7\r\n", 206, 7, 1, "bytes 7-7/1000"},
      {"GET", "/small.kel", "Range: BYTES=0-1\r\n", 206, 0, 2, "bytes 0-1/1000"},
      {"GET", "/large.kel", "Range: bytes=100000-199999\r\n", 206, 100000, 100000,
       "bytes 100000-199999/307200"},
      {"GET", "/large.kel", "Range: bytes=307000-\r\n", 206, 307000, 200,
       "bytes 307000-307199/307200"},
      // Nothing of the file: 416 with the size.
      {"GET", "/small.kel", "Range: bytes=1000-\r\n", 416, 0, 0, "bytes */1000"},
      {"GET", "/small.kel", "Range: bytes=5000-6000\r\n", 416, 0, 0, "bytes */1000"},
      {"GET", "/small.kel", "Range: bytes=-0\r\n", 416, 0, 0, "bytes */1000"},
      {"GET", "/small.kel", "Range: bytes=2000-,3000-\r\n", 416, 0, 0, "bytes */1000"},
      // Not a valid range, or several: the whole file.
      {"GET", "/small.kel", "Range: bytes=9-5\r\n", 200, 0, kSmall},
      {"GET", "/small.kel", "Range: bytes=abc\r\n", 200, 0, kSmall},
      {"GET", "/small.kel", "Range: bytes=\r\n", 200, 0, kSmall},
      {"GET", "/small.kel", "Range: bytes=1-2x\r\n", 200, 0, kSmall},
      {"GET", "/small.kel", "Range: items=0-9\r\n", 200, 0, kSmall},
      {"GET", "/small.kel", "Range: bytes=0-9,20-29\r\n", 200, 0, kSmall},
      {"GET", "/large.kel", "Range: bytes=0-1,5-6\r\n", 200, 0, kLarge},
      // If-Range: the range only while the file is the one the client has.
      {"GET", "/small.kel", "Range: bytes=0-9\r\nIf-Range: " + tag + "\r\n", 206, 0, 10,
       "bytes 0-9/1000"},
      {"GET", "/small.kel", "Range: bytes=0-9\r\nIf-Range: \"stale\"\r\n", 200, 0, kSmall},
      {"GET", "/small.kel", "Range: bytes=0-9\r\nIf-Range: W/" + tag + "\r\n", 200, 0, kSmall},
      {"GET", "/small.kel", "Range: bytes=0-9\r\nIf-Range: " + std::string(kLastModified) + "\r\n",
       206, 0, 10, "bytes 0-9/1000"},
      {"GET", "/small.kel", "Range: bytes=0-9\r\nIf-Range: " + earlier + "\r\n", 200, 0, kSmall},
      // If-None-Match, compared weakly, before anything else.
      {"GET", "/small.kel", "If-None-Match: " + tag + "\r\n", 304},
      {"GET", "/small.kel", "If-None-Match: *\r\n", 304},
      {"GET", "/small.kel", "If-None-Match: \"a\", \"b,c\" , " + tag + "\r\n", 304},
      {"GET", "/small.kel", "If-None-Match: \"a\"\r\nIf-None-Match: " + tag + "\r\n", 304},
      {"GET", "/small.kel", "If-None-Match: W/" + tag + "\r\n", 304},
      {"GET", "/small.kel", "If-None-Match: \"other\"\r\n", 200, 0, kSmall},
      {"GET", "/small.kel", "If-None-Match: " + tag + "\r\nRange: bytes=0-9\r\n", 304},
      // If-Modified-Since, in all three date forms; ignored next to If-None-Match.
      {"GET", "/small.kel", "If-Modified-Since: " + std::string(kLastModified) + "\r\n", 304},
      {"GET", "/small.kel", "If-Modified-Since: " + later + "\r\n", 304},
      {"GET", "/small.kel", "If-Modified-Since: Tuesday, 14-Nov-23 22:13:20 GMT\r\n", 304},
      {"GET", "/small.kel", "If-Modified-Since: Tue Nov 14 22:13:20 2023\r\n", 304},
      {"GET", "/small.kel", "If-Modified-Since: " + earlier + "\r\n", 200, 0, kSmall},
      {"GET", "/small.kel", "If-Modified-Since: yesterday\r\n", 200, 0, kSmall},
      {"GET", "/small.kel",
       "If-None-Match: \"other\"\r\nIf-Modified-Since: " + std::string(kLastModified) + "\r\n", 200,
       0, kSmall},
      // HEAD takes validators but no ranges; other methods are answered like
      // a plain GET, as every method is.
      {"HEAD", "/small.kel", "Range: bytes=0-9\r\n", 200, 0, 0},
      {"HEAD", "/small.kel", "If-None-Match: " + tag + "\r\n", 304},
      {"POST", "/small.kel", "If-None-Match: " + tag + "\r\n", 200, 0, kSmall},
      {"POST", "/small.kel", "Range: bytes=0-9\r\n", 200, 0, kSmall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + "\n" + c.headers);
    const auto response = request(c.method, c.target, c.headers);
    EXPECT_EQ(response.status, c.status);
    // Only two files are requested, so any target other than small.kel means large.kel.
    const auto& content = c.target == "/small.kel" ? small : large;
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch prints only the size and not up to 300 KiB
    // of random bytes.
    EXPECT_TRUE(response.body == content.substr(c.offset, c.length))
        << "body of " << response.body.size() << " bytes";
    EXPECT_EQ(response.header("content-range"), c.contentRange);
    // A 304 still carries both validators but no Content-Length or Content-Type.
    if (c.status == 304) {
      EXPECT_EQ(response.header("etag"), tag);
      EXPECT_EQ(response.header("last-modified"), kLastModified);
      EXPECT_EQ(response.headers.count("content-length"), 0u);
      EXPECT_EQ(response.headers.count("content-type"), 0u);
    } else if (c.status == 416) {
      // A 416 carries only Content-Range with the size, and a zero-length body.
      EXPECT_EQ(response.header("content-length"), "0");
    } else {
      EXPECT_EQ(response.header("content-type"), "application/octet-stream");
      // For HEAD, Content-Length is the full file size even though no body is read. Otherwise it
      // is the length sent, for example 10 for bytes=0-9.
      EXPECT_EQ(response.header("content-length"),
                std::to_string(c.method == "HEAD" ? content.size() : c.length));
      EXPECT_EQ(response.header("accept-ranges"), "bytes");
      EXPECT_FALSE(response.header("etag").empty());
    }
  }
}

// The headers carry a range, an If-None-Match that no tag matches, and an If-Modified-Since later
// than kLastModified. Each answer is compared with the plain request.
TEST_F(RangesTest, ListingsAndNotFoundAnswersIgnoreRangesAndValidators) {
  const std::string headers = "Range: bytes=0-9\r\nIf-None-Match: \"x\"\r\nIf-Modified-Since: " +
                              std::string("Wed, 15 Nov 2023 08:00:00 GMT") + "\r\n";
  // Covers the root listing, a subdirectory listing, and a missing file.
  for (const char* target : {"/", "/sub/", "/missing.kel"}) {
    SCOPED_TRACE(target);
    const auto plain = request("GET", target);
    const auto conditional = request("GET", target, headers);
    EXPECT_EQ(conditional.status, plain.status);
    EXPECT_EQ(conditional.body, plain.body);
    // Neither the plain nor the conditional answer carries validators or range headers.
    for (const auto& response : {plain, conditional}) {
      for (const char* name : {"etag", "last-modified", "accept-ranges", "content-range"}) {
        EXPECT_EQ(response.headers.count(name), 0u) << name;
      }
    }
  }
}

// A listing has no tag, but "*" asks only whether there is one at all.
TEST_F(RangesTest, ListingsAnswerIfNoneMatchStarWith304) {
  struct Case {
    const char* method;
    const char* target;
    const char* headers;
    int status;
  };
  // "/sub" without a trailing slash is answered like "/sub/". W/"" names a tag and so does not
  // match a listing.
  const Case cases[] = {
      {"GET", "/", "If-None-Match: *\r\n", 304},
      {"GET", "/sub", "If-None-Match: *\r\n", 304},
      {"HEAD", "/sub/", "If-None-Match: *\r\n", 304},
      {"GET", "/sub/", "If-None-Match: \"a\", *\r\n", 304},
      {"GET", "/sub/", "If-None-Match: \"a\"\r\n", 200},
      {"GET", "/sub/", "If-None-Match: W/\"\"\r\n", 200},
      // Other methods are answered as a plain GET, as they always are.
      {"POST", "/sub/", "If-None-Match: *\r\n", 200},
      // Nothing there: no representation that "*" could name.
      {"GET", "/missing/", "If-None-Match: *\r\n", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.headers);
    const auto response = request(c.method, c.target, c.headers);
    EXPECT_EQ(response.status, c.status);
    if (c.status == 304) {
      EXPECT_EQ(response.body, "");
      EXPECT_EQ(response.headers.count("content-length"), 0u);
      EXPECT_EQ(response.headers.count("content-type"), 0u);
    } else if (c.status == 200 && std::string(c.method) != "HEAD") {
      EXPECT_EQ(response.header("content-type"), "text/html; charset=utf-8");
      EXPECT_NE(response.body.find("Directory listing"), std::string::npos);
    }
  }
}

TEST_F(RangesTest, RewrittenFileGetsANewTagAndAnUntouchedOneKeepsItsTag) {
  const auto oldTag = request("GET", "/small.kel").header("etag");
  const auto untouchedTag = request("GET", "/large.kel").header("etag");
  // As a build writes: the same bytes again, through a new file renamed over
  // the old one.
  writeFileAtomic(folder / "small.kel", small);
  // The same bytes arrive through a new file, yet the old tag no longer matches. The tag therefore
  // depends on more than the content.
  const auto rewritten = request("GET", "/small.kel", "If-None-Match: " + oldTag + "\r\n");
  EXPECT_EQ(rewritten.status, 200) << "a client would keep its old copy";
  EXPECT_EQ(rewritten.body, small);
  EXPECT_NE(rewritten.header("etag"), oldTag);
  // The new tag matches itself again.
  EXPECT_EQ(
      request("GET", "/small.kel", "If-None-Match: " + rewritten.header("etag") + "\r\n").status,
      304);
  // The file that was not rewritten still matches its earlier tag.
  EXPECT_EQ(request("GET", "/large.kel", "If-None-Match: " + untouchedTag + "\r\n").status, 304);
}

// -C - makes curl resume from the size of the existing output file. -f turns an HTTP error into a
// non-zero exit.
TEST_F(RangesTest, CurlResumesAPartialDownloadByteForByte) {
  if (!test::haveTool("curl --version")) GTEST_SKIP() << "curl is not installed";
  // An odd size of 3 MiB plus 17 bytes, with a partial copy of 1,234,567 bytes. curl therefore
  // asks for the rest from byte 1234567, which goes past the large-file path.
  const auto whole = randomBytes(3 * 1024 * 1024 + 17, 3);
  folder.write("system.kel", whole);
  const auto partial = folder.write("download/system.kel", whole.substr(0, 1'234'567));
  const auto result =
      test::runShell("curl -sS -f -C - -o " + test::shellQuoted(partial.string()) +
                     " http://127.0.0.1:" + std::to_string(port) + "/system.kel 2>&1");
  EXPECT_EQ(result.exitCode, 0) << result.out;
  const auto resumed = test::TempTree::read(partial);
  EXPECT_EQ(resumed.size(), whole.size());
  // Compared with EXPECT_TRUE so a mismatch does not print megabytes.
  EXPECT_TRUE(resumed == whole) << "the resumed file differs";
}

}  // namespace
}  // namespace kel
