// Long-poll: a request with "Prefer: wait=N" for a file that the client has
// (or that is missing) is held until the file changes, or for N seconds.
#include "local_server/http_test_client.h"
#include "local_server/served_folder.h"

#include "base/file_io.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace kel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::httpRequest;
using test::TestConnection;

class LongPollTest : public test::ServedFolderTest {
 protected:
  // Only a build wakes a held request here: the recheck is far off.
  static LocalServerOptions pushOptions() {
    // With a 600s recheck, only publishBuild can wake a held request within a test.
    auto options = loopbackOptions();
    options.heldRecheckInterval = 600s;
    return options;
  }

  // Uses a separate plain request, so the held connection starts with the current ETag.
  std::string tagOf(const std::string& target) { return httpRequest(port, target).header("etag"); }

  // As a build writes a file: a new one renamed over the old.
  void rewrite(const std::string& name, const std::string& content) {
    writeFileAtomic(served / name, content);
  }

  // Each entry in fields must end in "\r\n". The trailing "\r\n" closes the head.
  static std::string request(const std::string& target, const std::string& fields,
                             const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n";
  }
};

TEST_F(LongPollTest, AnswersWhenTheFileChangesOrTheWaitEnds) {
  struct Case {
    const char* name;
    bool fileThere;  // systems.json exists when the request comes
    const char* prefer;
    std::function<void()> meanwhile;  // after the request is held
    int status;
    std::string body;
    const char* applied;
    std::chrono::milliseconds atLeast;  // held at least this long
  };
  const auto edit = [this] {
    rewrite("systems.json", "{\"v\":2}");
    server->publishBuild({true, {"systems.json"}});
  };
  const auto nothing = [] {};
  // applied is the Preference-Applied value expected back, and it shows the clamped wait. atLeast
  // is 900ms rather than 1s to allow for timer jitter. A build that does not list systems.json
  // does not end the wait.
  const Case cases[] = {
      {"an edit and a build", true, "wait=30", edit, 200, "{\"v\":2}", "wait=30", 0ms},
      {"nothing", true, "wait=1", nothing, 304, "", "wait=1", 900ms},
      // A build that left the file as it was does not end the wait.
      {"a build elsewhere", true, "wait=1",
       [this] {
         server->publishBuild({true, {"other.json"}});
       },
       304, "", "wait=1", 900ms},
      {"the file is removed", true, "wait=30",
       [this] {
         std::filesystem::remove(served / "systems.json");
         server->publishBuild({true, {"systems.json"}});
       },
       404, "", "wait=30", 0ms},
      {"the file appears", false, "wait=30", edit, 200, "{\"v\":2}", "wait=30", 0ms},
      {"the file stays missing", false, "wait=1", nothing, 404, "", "wait=1", 900ms},
      // N is clamped to 1-120 seconds.
      {"wait=0", true, "wait=0", nothing, 304, "", "wait=1", 900ms},
      {"wait=500", true, "wait=500", edit, 200, "{\"v\":2}", "wait=120", 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder and server. served is set before startServing so that root()
    // points at the new folder.
    test::TempTree caseFolder;
    served = caseFolder.root();
    if (c.fileThere) caseFolder.write("systems.json", "{\"v\":1}");
    startServing(pushOptions());
    // With no file, an arbitrary tag that nothing carries is sent, and the request is still held
    // until the file appears or the wait ends.
    const auto tag = c.fileThere ? tagOf("/systems.json") : "\"none\"";

    const auto start = Clock::now();
    TestConnection held(port, 30s);
    held.send(request("/systems.json",
                      "If-None-Match: " + tag + "\r\nPrefer: " + std::string(c.prefer) + "\r\n"));
    // Confirms the request is being held before the change runs, so the answer is caused by the
    // change and not sent at once.
    EXPECT_TRUE(held.quietFor(300ms)) << "answered at once";
    c.meanwhile();
    const auto response = held.readResponse();
    const auto took = Clock::now() - start;
    EXPECT_EQ(response.status, c.status);
    // The body of a 404 is not checked.
    if (c.status != 404) {
      EXPECT_EQ(response.body, c.body);
    }
    EXPECT_EQ(response.header("preference-applied"), c.applied);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, 10s);
    // A 304 repeats the client's own tag, since the file is unchanged.
    if (c.status == 304) {
      EXPECT_EQ(response.header("etag"), tag);
    }
    // Stops the server before caseFolder is deleted at the end of the iteration.
    server.reset();
  }
}

TEST_F(LongPollTest, HeadIsHeldAsGetIs) {
  folder.write("systems.json", "{}");
  startServing(pushOptions());
  const auto tag = tagOf("/systems.json");
  TestConnection held(port, 30s);
  held.send(request("/systems.json", "If-None-Match: " + tag + "\r\nPrefer: wait=30\r\n", "HEAD"));
  EXPECT_TRUE(held.quietFor(300ms));
  rewrite("systems.json", "{\"v\":22}");
  server->publishBuild({true, {"systems.json"}});
  // HEAD has no body to read. Its Content-Length 8 is the size of {"v":22}.
  const auto response = held.readResponse(/*afterHead=*/true);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-length"), "8");
  EXPECT_EQ(response.header("preference-applied"), "wait=30");
}

TEST_F(LongPollTest, RequestsThatCannotWaitAreAnsweredAtOnceAsBefore) {
  folder.write("systems.json", "{}");
  folder.mkdir("sub");
  startServing(pushOptions());
  const auto tag = tagOf("/systems.json");
  const auto lastModified = httpRequest(port, "/systems.json").header("last-modified");
  struct Case {
    std::string request;
    int status;
  };
  // Each case is answered at once: a stale tag, no Prefer or an unreadable one, If-Modified-Since
  // instead of If-None-Match, no validator, POST, a folder, and an encoded ".." that escapes the
  // folder (404).
  const Case cases[] = {
      // The client's copy is not the current one.
      {request("/systems.json", "If-None-Match: \"old\"\r\nPrefer: wait=30\r\n"), 200},
      // No wait asked for, or none that can be read.
      {request("/systems.json", "If-None-Match: " + tag + "\r\n"), 304},
      {request("/systems.json", "If-None-Match: " + tag + "\r\nPrefer: wait=soon\r\n"), 304},
      {request("/systems.json", "If-None-Match: " + tag + "\r\nPrefer: respond-async\r\n"), 304},
      // Only If-None-Match names the copy a held request is about.
      {request("/systems.json", "If-Modified-Since: " + lastModified + "\r\nPrefer: wait=30\r\n"),
       304},
      {request("/systems.json", "Prefer: wait=30\r\n"), 200},
      // Methods other than GET and HEAD, folders, and paths outside the folder.
      {request("/systems.json", "If-None-Match: " + tag + "\r\nPrefer: wait=30\r\n", "POST"), 200},
      {request("/sub/", "If-None-Match: *\r\nPrefer: wait=30\r\n"), 304},
      {request("/sub/", "Prefer: wait=30\r\n"), 200},
      {request("/%2E%2E/secret", "Prefer: wait=30\r\n"), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    TestConnection connection(port, 5s);
    const auto start = Clock::now();
    connection.send(c.request);
    const auto response = connection.readResponse();
    EXPECT_EQ(response.status, c.status);
    // Requests that are not held get no Preference-Applied header.
    EXPECT_EQ(response.headers.count("preference-applied"), 0u);
    EXPECT_LT(Clock::now() - start, 900ms) << "it was held";
  }
}

TEST_F(LongPollTest, NoticesAChangeWithoutABuild) {
  folder.write("systems.json", "{}");
  auto options = loopbackOptions();
  // The 200ms recheck alone must detect the rewrite, since no build is published.
  options.heldRecheckInterval = 200ms;
  startServing(options);
  const auto tag = tagOf("/systems.json");
  TestConnection held(port, 30s);
  held.send(request("/systems.json", "If-None-Match: " + tag + "\r\nPrefer: wait=60\r\n"));
  EXPECT_TRUE(held.quietFor(300ms));
  rewrite("systems.json", "[1]");
  const auto start = Clock::now();
  EXPECT_EQ(held.readResponse().body, "[1]");
  EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(LongPollTest, HeldRequestsOutlastTheProgressTimeout) {
  folder.write("systems.json", "{}");
  auto options = pushOptions();
  // The 300ms connection timeout is shorter than the 2s wait, yet the held request still gets its
  // 304.
  options.connectionTimeout = 300ms;
  startServing(options);
  const auto tag = tagOf("/systems.json");
  TestConnection held(port, 30s);
  held.send(request("/systems.json", "If-None-Match: " + tag + "\r\nPrefer: wait=2\r\n"));
  const auto response = held.readResponse();
  EXPECT_EQ(response.status, 304);
  EXPECT_EQ(response.header("preference-applied"), "wait=2");
  // Afterwards the connection idles under the usual timeout again.
  EXPECT_TRUE(held.closedByServer(5s));
}

TEST_F(LongPollTest, APipelinedRequestIsAnsweredAfterTheHeldOne) {
  folder.write("systems.json", "{}");
  folder.write("other.json", "[]");
  startServing(pushOptions());
  const auto tag = tagOf("/systems.json");
  TestConnection held(port, 30s);
  // Both requests go out in one send. The second is answered only after the held one, keeping
  // response order.
  held.send(request("/systems.json", "If-None-Match: " + tag + "\r\nPrefer: wait=30\r\n") +
            request("/other.json", ""));
  EXPECT_TRUE(held.quietFor(300ms));
  rewrite("systems.json", "{\"v\":3}");
  server->publishBuild({true, {"systems.json"}});
  EXPECT_EQ(held.readResponse().body, "{\"v\":3}");
  EXPECT_EQ(held.readResponse().body, "[]");
}

TEST_F(LongPollTest, HeldRequestsAreBoundedAndNeverKeepOthersOut) {
  folder.write("systems.json", "{}");
  auto options = pushOptions();
  options.maxHeldRequests = 3;
  startServing(options);
  const auto tag = tagOf("/systems.json");
  const auto waiting =
      request("/systems.json", "If-None-Match: " + tag + "\r\nPrefer: wait=60\r\n");

  std::vector<std::unique_ptr<TestConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<TestConnection>(port, 30s));
    held.back()->send(waiting);
  }
  // The three allowed places are now all taken by held requests.
  for (auto& connection : held) EXPECT_TRUE(connection->quietFor(300ms));

  // Past the bound: answered at once as without Prefer.
  TestConnection fourth(port, 5s);
  fourth.send(waiting);
  // The fourth is answered as if it had no Prefer: an immediate 304 with no Preference-Applied.
  const auto past = fourth.readResponse();
  EXPECT_EQ(past.status, 304);
  EXPECT_EQ(past.headers.count("preference-applied"), 0u);
  // Other requests go on as ever.
  EXPECT_EQ(httpRequest(port, "/systems.json").body, "{}");

  // A client that goes away gives its place back.
  held.front().reset();
  bool heldAgain = false;
  // The server frees the place only after noticing the close. Each attempt spends 300ms in
  // quietFor, and an attempt answered at once is dropped at the end of its iteration.
  for (const auto end = Clock::now() + 10s; !heldAgain && Clock::now() < end;) {
    auto again = std::make_unique<TestConnection>(port, 30s);
    again->send(waiting);
    if (again->quietFor(300ms)) {
      held.front() = std::move(again);
      heldAgain = true;
    }
  }
  EXPECT_TRUE(heldAgain) << "the place of the client that left stayed taken";

  rewrite("systems.json", "{\"v\":4}");
  server->publishBuild({true, {"systems.json"}});
  // One build wakes every held request, including the one that took over the freed place.
  for (auto& connection : held) {
    const auto response = connection->readResponse();
    EXPECT_EQ(response.body, "{\"v\":4}");
    EXPECT_EQ(response.header("preference-applied"), "wait=60");
  }
}

TEST_F(LongPollTest, StoppingClosesHeldRequestsWithoutAnAnswer) {
  folder.write("systems.json", "{}");
  startServing(pushOptions());
  const auto tag = tagOf("/systems.json");
  std::vector<std::unique_ptr<TestConnection>> held;
  // A missing file is held too, so all three requests wait.
  for (const char* target : {"/systems.json", "/systems.json", "/missing.json"}) {
    held.push_back(std::make_unique<TestConnection>(port, 30s));
    held.back()->send(request(target, "If-None-Match: " + tag + "\r\nPrefer: wait=60\r\n"));
  }
  for (auto& connection : held) EXPECT_TRUE(connection->quietFor(300ms));

  server->stopServer();
  for (auto& connection : held) {
    // An empty read means the connection closed without a single byte of answer.
    EXPECT_EQ(connection->readBytes(1), "") << "an answer came";
  }
  // The port is free at once.
  auto options = pushOptions();
  options.port = port;
  // Binding the same port right away shows the stop released it.
  LocalServer again(options);
  EXPECT_NO_THROW(again.startServer(root()));
}

}  // namespace
}  // namespace kel
