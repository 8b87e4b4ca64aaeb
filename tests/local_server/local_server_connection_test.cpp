// Connection handling: keep-alive, large files, forced stop, and the limits
// that keep one client from holding the server.
#include "local_server/http_test_client.h"
#include "local_server/served_folder.h"
#include "support/abandoned_downloads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <thread>

namespace kel {
namespace {

using namespace std::chrono_literals;
using test::TestConnection;

class ConnectionTest : public test::ServedFolderTest {};

std::string randomBytes(std::size_t size) {
  std::mt19937_64 random(42);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST_F(ConnectionTest, KeepsTheConnectionAliveAcrossAnswersOfEveryKind) {
  folder.write("systems.json", "{}");
  folder.write("sub/a.kel", "abc");
  folder.write("big.bin", randomBytes(300 * 1024));  // sent with sendfile
  startServing();

  TestConnection connection(port);
  const char* const targets[] = {"/systems.json", "/missing", "/sub/", "/big.bin", "/sub/a.kel"};
  for (const char* target : targets) {
    connection.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = connection.readResponse();
    EXPECT_EQ(response.header("connection"), "") << target;
    if (std::string(target) == "/big.bin") {
      EXPECT_EQ(response.body.size(), 300u * 1024);
    }
  }
  // Pipelined: three requests in one send, answered in order.
  connection.send(
      "GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n"
      "HEAD /sub/a.kel HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /sub/a.kel HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(connection.readResponse().body, "{}");
  EXPECT_EQ(connection.readResponse(/*afterHead=*/true).header("content-length"), "3");
  const auto last = connection.readResponse();
  EXPECT_EQ(last.body, "abc");
  EXPECT_EQ(last.header("connection"), "close");
  EXPECT_TRUE(connection.closedByServer(2s));
}

TEST_F(ConnectionTest, DiscardsRequestBodiesSoTheNextRequestParses) {
  folder.write("systems.json", "{}");
  startServing();
  TestConnection connection(port);
  connection.send(
      "PUT /systems.json HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n"
      "POST /systems.json HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
      std::string(100000, 'x') + "GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(connection.readResponse().body, "{}") << i;
}

TEST_F(ConnectionTest, Http10ClientsGetKeepAliveOnlyWhenAsked) {
  folder.write("systems.json", "{}");
  startServing();
  TestConnection plain(port);
  plain.send("GET /systems.json HTTP/1.0\r\n\r\n");
  EXPECT_EQ(plain.readResponse().header("connection"), "close");
  EXPECT_TRUE(plain.closedByServer(2s));

  TestConnection keepAlive(port);
  keepAlive.send("GET /systems.json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(keepAlive.readResponse().header("connection"), "keep-alive");
  keepAlive.send("GET /systems.json HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  EXPECT_EQ(keepAlive.readResponse().body, "{}");
}

TEST_F(ConnectionTest, SendsA10MegabyteFileByteForByte) {
  const auto content = randomBytes(10 * 1024 * 1024 + 7);
  folder.write("system.kel", content);
  startServing();
  const auto response = test::httpRequest(port, "/system.kel");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-length"), std::to_string(content.size()));
  EXPECT_TRUE(response.body == content) << "the bodies differ";
}

TEST_F(ConnectionTest, StopCutsOffADownloadInProgress) {
  const std::size_t size = 64 * 1024 * 1024;  // far more than loopback buffers hold
  folder.write("huge.bin", std::string(size, 'k'));
  startServing();

  TestConnection connection(port);
  connection.send("GET /huge.bin HTTP/1.1\r\nHost: x\r\n\r\n");
  const auto head = connection.readResponse(/*afterHead=*/true);
  ASSERT_EQ(head.header("content-length"), std::to_string(size));
  ASSERT_EQ(connection.readBytes(64 * 1024).size(), 64u * 1024);

  server->stopServer();
  // What the kernel had queued still arrives, then the stream ends short.
  const auto rest = connection.readBytes(size);
  EXPECT_LT(64 * 1024 + rest.size(), size);
  EXPECT_THROW(TestConnection{port}, std::runtime_error) << "still accepting after stop";
}

// The server as a library, in a host that leaves SIGPIPE at its default,
// which ends the process: the server's own threads must never raise it, so
// that every host is safe, whether it ignores the signal or not.
TEST_F(ConnectionTest, ClientsThatAbandonLargeAnswersCostOnlyTheirConnections) {
  const auto previous = std::signal(SIGPIPE, SIG_DFL);
  folder.write("systems.json", "{}");
  test::writeLargeSparseFile(served / "big.bin");
  startServing();
  {
    test::StalledClients stalled;
    test::abandonDownloads(port, "/big.bin", 4, stalled);
    EXPECT_EQ(test::httpRequest(port, "/systems.json").body, "{}");
  }
  EXPECT_EQ(test::httpRequest(port, "/systems.json").body, "{}");
  server->stopServer();
  std::signal(SIGPIPE, previous);
}

TEST_F(ConnectionTest, StopDropsIdleKeepAliveConnections) {
  folder.write("systems.json", "{}");
  startServing();
  TestConnection connection(port);
  connection.send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  connection.readResponse();
  server->stopServer();
  EXPECT_TRUE(connection.closedByServer(2s));
}

TEST_F(ConnectionTest, AnswersRequestsOverTheLimitsAndCloses) {
  folder.write("systems.json", "{}");
  startServing();
  // The request line and the header fields have 8 KiB each.
  const std::string longName(8000, 'a');
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      // The target does not fit: URI Too Long, not a header field problem.
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"GET /" + std::string(9000, 'a'), 414},  // the line has not even ended
      // Not even a method ends within the limit.
      {std::string(9000, 'G'), 400},
      // The fields do not fit, however short the line.
      {"GET /systems.json HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(16 * 1024, 'a') +
           "\r\n\r\n",
       431},
      {"GET /" + longName + " HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(9000, 'a') +
           "\r\n\r\n",
       431},
      // A long target with fields that fit is answered.
      {"GET /" + longName + " HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(7000, 'a') +
           "\r\n\r\n",
       404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 40) + "... (" + std::to_string(c.request.size()) + ")");
    TestConnection connection(port);
    connection.send(c.request);
    const auto response = connection.readResponse();
    EXPECT_EQ(response.status, c.status);
    if (c.status != 404) {
      EXPECT_EQ(response.header("connection"), "close");
      EXPECT_TRUE(connection.closedByServer(5s));
    }
  }
}

// A 2xx answer to CONNECT would announce a tunnel to every proxy on the way;
// what follows its header is not HTTP, so the connection closes.
TEST_F(ConnectionTest, AnswersConnectWith501AndCloses) {
  folder.write("systems.json", "{}");
  startServing();
  for (const char* target : {"example.com:443", "/systems.json"}) {
    SCOPED_TRACE(target);
    TestConnection connection(port);
    connection.send("CONNECT " + std::string(target) +
                    " HTTP/1.1\r\nHost: example.com:443\r\n\r\n"
                    "GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto response = connection.readResponse();
    EXPECT_EQ(response.status, 501);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.header("connection"), "close");
    EXPECT_TRUE(connection.closedByServer(5s)) << "the bytes after CONNECT were answered";
  }
}

// A body's end must be found as every server on the way finds it: a
// Transfer-Encoding that does not end in "chunked" leaves it unknown, and a
// body read as having no length would be answered as a request of its own.
TEST_F(ConnectionTest, RefusesTransferEncodingsThatDoNotEndInChunked) {
  folder.write("systems.json", "{}");
  folder.write("smuggled.json", "[\"smuggled\"]");
  startServing();
  struct Case {
    std::string fields;
    bool refused;
    const char* version = "HTTP/1.1";
  };
  const Case cases[] = {
      {"Transfer-Encoding: gzip\r\n", true},
      {"Transfer-Encoding: identity\r\n", true},
      {"Transfer-Encoding: chunked, identity\r\n", true},
      {"Transfer-Encoding: chunked, chunked\r\n", true},
      {"Transfer-Encoding: chunked, gzip, chunked\r\n", true},
      {"Transfer-Encoding: chunked;ext=1\r\n", true},
      {"Transfer-Encoding: \r\n", true},
      {"Transfer-Encoding: gzip\r\nContent-Length: 0\r\n", true},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", true},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", true},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", true},
      // HTTP/1.0 has no transfer codings: the framing is faulty.
      {"Transfer-Encoding: chunked\r\n", true, "HTTP/1.0"},
      {"Transfer-Encoding: chunked\r\n", false},
      {"Transfer-Encoding: CHUNKED\r\n", false},
      {"Transfer-Encoding: gzip, chunked\r\n", false},
      {"Transfer-Encoding:  gzip ,chunked \r\n", false},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", false},
  };
  const std::string smuggled = "GET /smuggled.json HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string chunkedBody = "5\r\nhello\r\n0\r\n\r\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version + std::string(" ") + c.fields);
    TestConnection connection(port);
    const std::string head =
        "POST /systems.json " + std::string(c.version) + "\r\nHost: x\r\n" + c.fields + "\r\n";
    if (c.refused) {
      connection.send(head + smuggled);
      const auto response = connection.readResponse();
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.header("connection"), "close");
      EXPECT_TRUE(connection.closedByServer(5s)) << "the body was answered as a request";
    } else {
      connection.send(head + chunkedBody + "GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(connection.readResponse().body, "{}");
      EXPECT_EQ(connection.readResponse().body, "{}");
    }
  }
}

TEST_F(ConnectionTest, AnswersMalformedRequestsWith400AndCloses) {
  startServing();
  const char* const requests[] = {
      "GET /a b HTTP/1.1\r\n\r\n",
      "GET /\x01 HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
      "\r\n\r\n",
      "GET / FOO/1.1\r\nHost: x\r\n\r\n",
      "GET / HTTP/11\r\nHost: x\r\n\r\n",
      // HTTP/1.1 needs exactly one Host field.
      "GET / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
      "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n",
  };
  for (const char* request : requests) {
    TestConnection connection(port);
    connection.send(request);
    EXPECT_EQ(connection.readResponse().status, 400) << request;
    EXPECT_TRUE(connection.closedByServer(5s)) << request;
  }
}

TEST_F(ConnectionTest, AnswersOnlyHttp1) {
  folder.write("systems.json", "{}");
  startServing();
  struct Case {
    const char* request;
    int status;
  };
  const Case cases[] = {
      {"GET /systems.json HTTP/2.0\r\nHost: x\r\n\r\n", 505},
      {"GET /systems.json HTTP/0.9\r\nHost: x\r\n\r\n", 505},
      {"GET /systems.json HTTP/3.1\r\nHost: x\r\n\r\n", 505},
      {"GET /systems.json HTTP/1.0\r\n\r\n", 200},  // HTTP/1.0 needs no Host
      {"GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n", 200},
      // A later HTTP/1 minor version is answered as 1.1, Host rule included.
      {"GET /systems.json HTTP/1.2\r\nHost: x\r\n\r\n", 200},
      {"GET /systems.json HTTP/1.9\r\nHost: x\r\n\r\n", 200},
      {"GET /systems.json HTTP/1.9\r\n\r\n", 400},
      {"GET /systems.json HTTP/1.10\r\nHost: x\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    TestConnection connection(port);
    connection.send(c.request);
    const auto response = connection.readResponse();
    EXPECT_EQ(response.status, c.status) << c.request;
    if (c.status == 505) {
      EXPECT_EQ(response.header("connection"), "close");
      EXPECT_TRUE(connection.closedByServer(5s)) << c.request;
    }
    if (c.status == 200) {
      EXPECT_EQ(response.body, "{}") << c.request;
    }
  }
}

TEST_F(ConnectionTest, AnswersALaterHttp1MinorVersionAsHttp11) {
  folder.write("systems.json", "{}");
  startServing();
  TestConnection connection(port);
  // Kept alive as 1.1 is, and pipelined requests after it are read as sent.
  connection.send(
      "GET /systems.json HTTP/1.7\r\nHost: x\r\n\r\n"
      "HEAD /systems.json HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /missing HTTP/1.3\r\nHost: x\r\nConnection: close\r\n\r\n");
  const auto first = connection.readResponse();
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, "{}");
  EXPECT_EQ(first.header("connection"), "");
  EXPECT_EQ(connection.readResponse(/*afterHead=*/true).status, 200);
  EXPECT_EQ(connection.readResponse().status, 404);
  EXPECT_TRUE(connection.closedByServer(5s));
}

TEST_F(ConnectionTest, ExpectContinueGetsAnInterimAnswerBeforeTheBody) {
  folder.write("systems.json", "{}");
  startServing();
  // Without the interim answer the client would wait here for its timeout.
  TestConnection waiting(port, 3s);
  waiting.send(
      "PUT /systems.json HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
      "Expect: 100-continue\r\n\r\n");
  EXPECT_EQ(waiting.readResponse().status, 100);
  waiting.send("hello");
  EXPECT_EQ(waiting.readResponse().body, "{}");
  // Still one request at a time on the same connection.
  waiting.send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(waiting.readResponse().status, 200);

  // A client that sent its body at once gets the answer only.
  TestConnection eager(port, 3s);
  eager.send(
      "PUT /systems.json HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n"
      "Expect: 100-continue\r\n\r\nhello");
  EXPECT_EQ(eager.readResponse().status, 200);
}

TEST_F(ConnectionTest, DropsClientsThatAreSilentOrTooSlow) {
  folder.write("systems.json", "{}");
  auto options = loopbackOptions();
  options.connectionTimeout = 300ms;
  startServing(options);

  TestConnection silent(port);
  EXPECT_TRUE(silent.closedByServer(3s)) << "a silent client kept its connection";

  // Sends a byte every 100 ms: never idle for long, but the request never
  // completes within the timeout.
  TestConnection trickling(port);
  bool closed = false;
  const auto request = std::string("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  for (std::size_t i = 0; i < request.size() && !closed; ++i) {
    try {
      trickling.send(request.substr(i, 1));
    } catch (const std::runtime_error&) {
      closed = true;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(closed || trickling.closedByServer(1s)) << "a trickling client kept its connection";

  TestConnection idleAfterAnswer(port);
  idleAfterAnswer.send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idleAfterAnswer.readResponse().body, "{}");
  EXPECT_TRUE(idleAfterAnswer.closedByServer(3s)) << "an idle keep-alive connection stayed";
}

TEST_F(ConnectionTest, RequestHeaderMustArriveWithinTheHeaderTime) {
  folder.write("systems.json", "{}");
  auto options = loopbackOptions();
  options.requestHeaderTimeout = 300ms;
  options.connectionTimeout = 60s;
  startServing(options);

  // A byte every 100 ms keeps a connection busy but never completes a header.
  const auto trickle = [](TestConnection& connection) {
    const std::string request = "GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n";
    for (std::size_t i = 0; i < request.size(); ++i) {
      try {
        connection.send(request.substr(i, 1));
      } catch (const std::runtime_error&) {
        return true;  // closed by the server
      }
      std::this_thread::sleep_for(100ms);
    }
    return connection.closedByServer(1s);
  };
  TestConnection fresh(port);
  EXPECT_TRUE(trickle(fresh)) << "a trickling new connection stayed";

  // A kept-alive connection may idle for the connection time, but its next
  // header gets the header time from its first byte.
  TestConnection keptAlive(port);
  keptAlive.send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(keptAlive.readResponse().body, "{}");
  EXPECT_FALSE(keptAlive.closedByServer(600ms)) << "closed while idle";
  EXPECT_TRUE(trickle(keptAlive)) << "a trickling kept-alive connection stayed";
}

// A connection that downloads `file` without reading it: the server stays busy
// sending until the client reads or goes.
std::unique_ptr<TestConnection> stalledDownload(unsigned short port, const std::string& file) {
  auto connection = std::make_unique<TestConnection>(port);
  connection->send("GET /" + file + " HTTP/1.1\r\nHost: x\r\n\r\n");
  connection->readResponse(/*afterHead=*/true);
  return connection;
}

TEST_F(ConnectionTest, AtTheCapTheOldestIdleConnectionsMakeRoom) {
  folder.write("systems.json", "{}");
  auto options = loopbackOptions();
  options.maxConnections = 100;
  options.connectionTimeout = 60s;  // no timeout frees a place within the test
  options.requestHeaderTimeout = 60s;
  startServing(options);

  // Twice the cap of clients that never complete a request: silent ones, then
  // ones that have sent half a header.
  std::vector<std::unique_ptr<TestConnection>> crowd;
  for (int i = 0; i < 150; ++i) crowd.push_back(std::make_unique<TestConnection>(port));
  for (int i = 0; i < 50; ++i) {
    crowd.push_back(std::make_unique<TestConnection>(port));
    crowd.back()->send("GET /systems.json HTTP/1.1\r\nHo");
  }
  for (int i = 0; i < 5; ++i) {
    TestConnection client(port, 5s);
    client.send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.readResponse().body, "{}") << "client " << i << " was locked out";
  }
  EXPECT_TRUE(crowd.front()->closedByServer(5s)) << "the oldest idle connection stayed";
}

TEST_F(ConnectionTest, AtTheCapAnswersInProgressAreKept) {
  const std::size_t size = 32 * 1024 * 1024;  // more than loopback buffers hold
  folder.write("huge.bin", std::string(size, 'k'));
  folder.write("systems.json", "{}");
  auto options = loopbackOptions();
  options.maxConnections = 2;
  startServing(options);

  auto downloading = stalledDownload(port, "huge.bin");
  auto idle = std::make_unique<TestConnection>(port);
  idle->send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(idle->readResponse().status, 200);

  // The newcomer takes the idle connection's place, not the download's.
  TestConnection newcomer(port, 5s);
  newcomer.send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(newcomer.readResponse().status, 200);
  EXPECT_TRUE(idle->closedByServer(5s));
  EXPECT_EQ(downloading->readBytes(size).size(), size) << "the download was cut off";
}

TEST_F(ConnectionTest, WhenAllAreAnsweringNewcomersWaitForAPlace) {
  const std::size_t size = 32 * 1024 * 1024;
  folder.write("huge.bin", std::string(size, 'k'));
  folder.write("systems.json", "{}");
  auto options = loopbackOptions();
  options.maxConnections = 2;
  startServing(options);

  auto first = stalledDownload(port, "huge.bin");
  auto second = stalledDownload(port, "huge.bin");
  // The third waits in the listen backlog: connected, but not answered.
  TestConnection third(port, 500ms);
  third.send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THROW(third.readResponse(), std::runtime_error);

  first.reset();  // frees a place, and the waiting request is answered
  third.setReadTimeout(5s);
  EXPECT_EQ(third.readResponse().status, 200);
}

// Clients that asked for a large file and stopped reading hold every place:
// once the oldest has taken nothing for the stall time, it makes room.
TEST_F(ConnectionTest, AtTheCapTheLongestStalledAnswerMakesRoom) {
  test::writeLargeSparseFile(served / "huge.bin");
  folder.write("systems.json", "{}");
  auto options = loopbackOptions();
  options.maxConnections = 6;
  options.stalledAnswerTime = 1s;
  options.connectionTimeout = 60s;  // no timeout frees a place within the test
  startServing(options);

  std::vector<std::unique_ptr<TestConnection>> stalled;
  for (int i = 0; i < 6; ++i) {
    stalled.push_back(stalledDownload(port, "huge.bin"));
    std::this_thread::sleep_for(50ms);  // the first stalls first
  }
  std::this_thread::sleep_for(1500ms);  // all of them are stalled by now

  // A newcomer that stalls in turn, and then one that reads its answer.
  const auto start = std::chrono::steady_clock::now();
  auto stallingNewcomer = stalledDownload(port, "huge.bin");
  TestConnection newcomer(port, 10s);
  newcomer.send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(newcomer.readResponse().body, "{}");
  // A second or two is the goal; the bound is generous for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);

  // The two that had been stalled the longest made room, and only they.
  EXPECT_LT(stalled[0]->readBytes(64u << 20).size(), 64u << 20) << "the oldest was kept";
  EXPECT_LT(stalled[1]->readBytes(64u << 20).size(), 64u << 20) << "the second was kept";
  EXPECT_EQ(stalled[2]->readBytes(64u << 20).size(), 64u << 20) << "a later one was cut off";
}

TEST_F(ConnectionTest, AtTheCapHeldRequestsAndEventStreamsAreNeverStalled) {
  test::writeLargeSparseFile(served / "huge.bin");
  folder.write("systems.json", "{}");
  auto options = loopbackOptions();
  options.maxConnections = 3;
  options.stalledAnswerTime = 500ms;
  startServing(options);

  const auto tag = test::httpRequest(port, "/systems.json").header("etag");
  TestConnection held(port, 30s);
  held.send("GET /systems.json HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + tag +
            "\r\nPrefer: wait=60\r\n\r\n");
  TestConnection stream(port, 30s);
  stream.send("GET / HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n");
  ASSERT_EQ(stream.readResponse(/*afterHead=*/true).status, 200);
  auto download = stalledDownload(port, "huge.bin");
  std::this_thread::sleep_for(1500ms);  // longer than the stall time for all three

  TestConnection newcomer(port, 10s);
  newcomer.send("GET /systems.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(newcomer.readResponse().body, "{}");
  EXPECT_LT(download->readBytes(64u << 20).size(), 64u << 20) << "the download was kept";

  // The held request and the stream still hear of the next build.
  folder.write("systems.json", "{\"v\":2}");
  server->publishBuild({true, {"systems.json"}});
  EXPECT_EQ(held.readResponse().body, "{\"v\":2}");
  stream.readUntil("retry: 1000\n\n");
  EXPECT_EQ(
      stream.readUntil("\n\n"),
      "id: 1\nevent: build\ndata: {\"build\":1,\"ok\":true,\"changed\":[\"systems.json\"]}\n\n");
}

}  // namespace
}  // namespace kel
