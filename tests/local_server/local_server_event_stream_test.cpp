// The event stream: "GET /" with "Accept: text/event-stream" stays open and
// gets one "build" event per publishBuild.
#include "local_server/http_test_client.h"
#include "local_server/served_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <thread>

namespace kel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::httpRequest;
using test::TestConnection;

// The request head deliberately lacks its closing blank line, so callers can append extra fields
// and then the final "\r\n".
constexpr char kStreamRequest[] = "GET / HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n";

// Fixture built on ServedFolderTest, which supplies port, server and startServing; the helpers
// below assume the server is already started.
class EventStreamTest : public test::ServedFolderTest {
 protected:
  // Opens a stream and reads its head and its first line.
  std::unique_ptr<TestConnection> openStream(const std::string& fields = "") {
    // A fresh connection each call; several streams can be open at once against the same server.
    auto stream = std::make_unique<TestConnection>(port, 10s);
    stream->send(kStreamRequest + fields + "\r\n");
    // afterHead stops at the end of the head, because a stream body never ends and carries no
    // length to read up to.
    const auto head = stream->readResponse(/*afterHead=*/true);
    EXPECT_EQ(head.status, 200);
    // The retry field is always the first frame, so consuming it here means later readUntil calls
    // see only events or keep-alive comments.
    EXPECT_EQ(stream->readUntil("\n\n"), "retry: 1000\n\n");
    return stream;
  }

  // Expected frame for one build: the id equals the build number, so event(2, "x") gives "id:
  // 2\nevent: build\ndata: x\n\n".
  static std::string event(int build, const std::string& data) {
    return "id: " + std::to_string(build) + "\nevent: build\ndata: " + data + "\n\n";
  }
};

TEST_F(EventStreamTest, StartsWithRetryAndSendsEachBuild) {
  startServing();
  auto stream = std::make_unique<TestConnection>(port, 10s);
  stream->send(std::string(kStreamRequest) + "\r\n");
  const auto head = stream->readResponse(/*afterHead=*/true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/event-stream");
  EXPECT_EQ(head.header("cache-control"), "no-cache");
  // The body is open-ended, so the head must carry no Content-Length.
  EXPECT_EQ(head.headers.count("content-length"), 0u);
  EXPECT_EQ(stream->readUntil("\n\n"), "retry: 1000\n\n");

  struct Case {
    BuildEvent event;
    std::string data;
  };
  // The changed list comes out sorted and without duplicates ({"b","a","b"} gives ["a","b"]), and
  // names are JSON-escaped: a quote, a backslash and a newline become escapes, valid UTF-8 such as
  // "caf\xC3\xA9" passes through, and the invalid byte 0xFF becomes the UTF-8 replacement
  // character.
  const Case cases[] = {
      {{true, {"systems.kel", "ember/system.kel", "systems.json", "ember/resources/a.kel"}},
       R"({"build":1,"ok":true,"changed":["ember/resources/a.kel","ember/system.kel",)"
       R"("systems.json","systems.kel"]})"},
      // A failed build lists what it wrote before it failed.
      {{false, {"ember/system.composed.json"}},
       R"({"build":2,"ok":false,"changed":["ember/system.composed.json"]})"},
      {{true, {}}, R"({"build":3,"ok":true,"changed":[]})"},
      {{true, {"b", "a", "b"}}, R"({"build":4,"ok":true,"changed":["a","b"]})"},
      // Names stay one line of valid JSON whatever they hold.
      {{true, {"q\"uote", "back\\slash", "line\nbreak", "caf\xC3\xA9", "bad\xFF"}},
       R"({"build":5,"ok":true,"changed":["back\\slash","bad)"
       "\xEF\xBF\xBD"
       R"(","caf)"
       "\xC3\xA9"
       R"(","line\nbreak","q\"uote"]})"},
  };
  // Build numbers start at 1 on a fresh server, and each publishBuild takes the next one, so this
  // counter tracks them.
  int build = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    server->publishBuild(c.event);
    EXPECT_EQ(stream->readUntil("\n\n"), event(++build, c.data));
  }
}

// 1001 names are published in an order shuffled with a fixed seed, so the run is reproducible and
// the sorting is really exercised.
TEST_F(EventStreamTest, ListsAtMostAThousandChangedFiles) {
  startServing();
  auto stream = openStream();
  std::vector<std::string> names;
  for (int i = 0; i < 1001; ++i) names.push_back("r/" + std::to_string(10000 + i) + ".kel");
  std::shuffle(names.begin(), names.end(), std::mt19937(7));

  // Every number has five digits, so text order equals numeric order; the first 1000 sorted names
  // are r/10000 to r/10999.
  const auto listOf = [](int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
      list += (i ? ",\"r/" : "\"r/") + std::to_string(10000 + i) + ".kel\"";
    }
    return list;
  };
  server->publishBuild({true, names});
  // Past 1000 names the list is cut to the first 1000 in sorted order, and "truncated":true is
  // added.
  EXPECT_EQ(stream->readUntil("\n\n"), event(1, R"({"build":1,"ok":true,"changed":[)" +
                                                    listOf(1000) + R"(],"truncated":true})"));
  // Removing the one name that was cut off leaves exactly 1000, which is listed in full without
  // the truncated flag.
  names.erase(std::find(names.begin(), names.end(), "r/11000.kel"));
  server->publishBuild({true, names});
  EXPECT_EQ(stream->readUntil("\n\n"),
            event(2, R"({"build":2,"ok":true,"changed":[)" + listOf(1000) + "]}"));
}

TEST_F(EventStreamTest, AClientThatMissedABuildGetsTheNewestAtOnce) {
  startServing();
  // Before any build there is nothing to catch up with.
  auto early = openStream("Last-Event-ID: 5\r\n");
  // quietFor succeeds only if no bytes arrive in the given time; a Last-Event-ID with no build yet
  // produces nothing.
  EXPECT_TRUE(early->quietFor(300ms));

  // Three builds are published before anything is read; an open stream still receives all of them,
  // in order and numbered 1 to 3.
  for (int i = 0; i < 3; ++i) server->publishBuild({true, {"f" + std::to_string(i)}});
  for (int i = 0; i < 3; ++i) {
    const auto number = std::to_string(i + 1);
    EXPECT_EQ(early->readUntil("\n\n"),
              event(i + 1, R"({"build":)" + number + R"(,"ok":true,"changed":["f)" +
                               std::to_string(i) + R"("]})"));
  }
  // Only the newest build (3) is replayed to a late client, never the whole backlog.
  const auto newest = event(3, R"({"build":3,"ok":true,"changed":["f2"]})");
  struct Case {
    std::optional<std::string> lastEventId;
    bool catchesUp;
  };
  // No catch-up when Last-Event-ID equals the newest id or is absent. Any other value catches up,
  // including a higher one ("4"), a non-number ("abc") and an empty one. " 3 " counts as 3.
  const Case cases[] = {
      {"3", false}, {std::nullopt, false}, {"2", true}, {"0", true},
      {"4", true},  {"abc", true},         {"", true},  {" 3 ", false},
  };
  std::vector<std::unique_ptr<TestConnection>> streams;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lastEventId.value_or("(none)"));
    // An empty id still sends the field, as "Last-Event-ID: \r\n".
    streams.push_back(openStream(c.lastEventId ? "Last-Event-ID: " + *c.lastEventId + "\r\n" : ""));
    if (c.catchesUp) {
      EXPECT_EQ(streams.back()->readUntil("\n\n"), newest);
    } else {
      EXPECT_TRUE(streams.back()->quietFor(300ms)) << "an event came";
    }
  }
  // From then on every stream gets every build once.
  server->publishBuild({true, {}});
  // The early stream joins the list so the next build is checked on it too.
  streams.push_back(std::move(early));
  for (auto& stream : streams) {
    EXPECT_EQ(stream->readUntil("\n\n"), event(4, R"({"build":4,"ok":true,"changed":[]})"));
    // The short quiet period shows the build arrived exactly once on each stream.
    EXPECT_TRUE(stream->quietFor(100ms));
  }
}

TEST_F(EventStreamTest, SendsACommentToKeepTheStreamAlive) {
  auto options = loopbackOptions();
  // The keep-alive period is below the connection timeout, and the 500ms sleep below exceeds that
  // timeout, showing an open stream is not closed by it.
  options.eventStreamKeepAlive = 200ms;
  options.connectionTimeout = 300ms;  // a stream outlasts it
  startServing(options);
  auto stream = openStream();
  EXPECT_EQ(stream->readUntil("\n\n"), ": keep-alive\n\n");
  EXPECT_EQ(stream->readUntil("\n\n"), ": keep-alive\n\n");
  std::this_thread::sleep_for(500ms);
  server->publishBuild({true, {"x"}});
  std::string got;
  // Skips however many keep-alive comments were sent during the sleep before the build event.
  while ((got = stream->readUntil("\n\n")) == ": keep-alive\n\n") {
  }
  EXPECT_EQ(got, event(1, R"({"build":1,"ok":true,"changed":["x"]})"));
}

TEST_F(EventStreamTest, StreamsAreBounded) {
  auto options = loopbackOptions();
  // With two streams allowed, a third is refused while both are open.
  options.maxEventStreams = 2;
  startServing(options);
  auto first = openStream();
  auto second = openStream();

  TestConnection third(port, 5s);
  third.send(std::string(kStreamRequest) + "\r\n");
  // The refusal is a complete response (read fully, not just the head) with status 503 and
  // Retry-After: 1.
  const auto refused = third.readResponse();
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "1");
  // The connection stays usable, and the rest of the server too.
  third.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(third.readResponse().status, 200);

  // A client that goes away gives its place back.
  first.reset();
  std::unique_ptr<TestConnection> again;
  for (const auto end = Clock::now() + 10s; Clock::now() < end;) {
    again = std::make_unique<TestConnection>(port, 5s);
    again->send(std::string(kStreamRequest) + "\r\n");
    if (again->readResponse(/*afterHead=*/true).status == 200) break;
    // Any 503 attempt is discarded before the retry, so again is non-null only once a stream was
    // accepted.
    again.reset();
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(again, nullptr) << "the place of the stream that left stayed taken";
  server->publishBuild({true, {}});
  // The retry frame is read after the publish; both are already buffered, so the order on the wire
  // is unchanged.
  EXPECT_EQ(again->readUntil("\n\n"), "retry: 1000\n\n");
  EXPECT_EQ(again->readUntil("\n\n"), event(1, R"({"build":1,"ok":true,"changed":[]})"));
  EXPECT_EQ(second->readUntil("\n\n"), event(1, R"({"build":1,"ok":true,"changed":[]})"));
}

TEST_F(EventStreamTest, OtherRequestsForTheRootAreAnsweredAsBefore) {
  folder.write("systems.json", "{}");
  startServing();
  // The plain listing of the root is the baseline that each non-stream request must match.
  const auto listing = httpRequest(port, "/");
  ASSERT_EQ(listing.status, 200);
  struct Case {
    std::string request;
    std::string body;
  };
  // None of these open a stream: other Accept values, event-stream with q=0 (explicitly
  // unacceptable), POST, and a path other than the root.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nAccept: text/html\r\n", listing.body},
      {"GET / HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n", listing.body},
      {"GET / HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream;q=0\r\n", listing.body},
      {"POST / HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n", listing.body},
      {"GET /systems.json HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    TestConnection connection(port, 5s);
    connection.send(c.request + "Connection: close\r\n\r\n");
    const auto response = connection.readResponse();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.body);
  }
  TestConnection head(port, 5s);
  // HEAD with the stream Accept gets the head of the HTML listing, with its Content-Length, not a
  // stream.
  head.send(std::string("HEAD / HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n"));
  const auto headResponse = head.readResponse(/*afterHead=*/true);
  EXPECT_EQ(headResponse.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(headResponse.header("content-length"), std::to_string(listing.body.size()));
}

TEST_F(EventStreamTest, StopClosesStreamsAndBuildNumbersGoOn) {
  startServing();
  auto stream = openStream();
  server->publishBuild({true, {"a"}});
  EXPECT_EQ(stream->readUntil("\n\n"), event(1, R"({"build":1,"ok":true,"changed":["a"]})"));
  server->stopServer();
  EXPECT_TRUE(stream->closedByServer(5s));

  // A build while stopped still takes its number and is the newest.
  server->publishBuild({false, {"b"}});
  const auto urls = server->startServer(root());
  const std::string local = "http://localhost:";
  port = static_cast<unsigned short>(std::stoi(urls.back().substr(local.size())));
  // Last-Event-ID 1 is older than build 2, so build 2 is sent at once.
  auto again = openStream("Last-Event-ID: 1\r\n");
  EXPECT_EQ(again->readUntil("\n\n"), event(2, R"({"build":2,"ok":false,"changed":["b"]})"));
  server->publishBuild({true, {}});
  EXPECT_EQ(again->readUntil("\n\n"), event(3, R"({"build":3,"ok":true,"changed":[]})"));
}

}  // namespace
}  // namespace kel
