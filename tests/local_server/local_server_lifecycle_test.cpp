// Starting and stopping: console lines, failures, the URL list and the
// announcements that run with the server.
#include "local_server/http_test_client.h"
#include "local_server/served_folder.h"

#include "dev_discovery_broadcaster/loopback_receiver.h"
#include "shared/general_error.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <system_error>

namespace kel {
namespace {

using namespace std::chrono_literals;
using test::httpRequest;
using test::TestConnection;

// Adds nothing to ServedFolderTest; tests use its console capture, folder and loopbackOptions.
class LifecycleTest : public test::ServedFolderTest {};

// Holds a loopback TCP port with a listener of its own.
class PortBlocker {
 public:
  // sin_port stays zero, so the system chooses a free loopback port. getsockname reads that port
  // back, and listen makes the port actively taken.
  PortBlocker() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(fd_, 1);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  // Closing the socket frees the port when the blocker goes out of scope.
  ~PortBlocker() { ::close(fd_); }
  unsigned short port() const { return port_; }

 private:
  int fd_ = -1;
  unsigned short port_ = 0;
};

TEST_F(LifecycleTest, WritesStartAndStopLinesAndStopsInAnyState) {
  startServing();
  // startServing writes exactly one start line, and it carries the bound port.
  EXPECT_EQ(console.lines(),
            std::vector<std::string>{"🚀 Local server started on http://localhost:" +
                                     std::to_string(port)});
  server->stopServer();
  server->stopServer();  // again: only the line
  LocalServer neverStarted(loopbackOptions());
  neverStarted.stopServer();
  // One start line plus three stop lines. A repeated stop and a stop of a never-started instance
  // each still write the stop line, into the same console capture.
  EXPECT_EQ(console.lines().size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(console.lines()[i], "🛑 Server stopped.");
}

TEST_F(LifecycleTest, StartsAgainOnTheSamePortAfterAStop) {
  folder.write("systems.json", "{}");
  startServing();
  // Leave a connection that the stop has to drop (its socket lingers).
  TestConnection connection(port);
  connection.send("GET /systems.json HTTP/1.1\r\nHost: x\r\n\r\n");
  connection.readResponse();
  server->stopServer();

  auto options = loopbackOptions();
  options.port = port;
  LocalServer again(options);
  ASSERT_NO_THROW(again.startServer(root()));
  EXPECT_EQ(httpRequest(port, "/systems.json").body, "{}");
  again.stopServer();
}

TEST_F(LifecycleTest, MissingFolderFailsBeforeBinding) {
  // root() follows served, so the server is pointed at a path that does not exist.
  served = folder / "no such folder";
  LocalServer local(loopbackOptions());
  try {
    local.startServer(root());
    FAIL() << "started without a folder";
  } catch (const GeneralError& error) {
    EXPECT_EQ(errorText(error), "Exception: Output folder does not exist: " + root());
  }
  // An empty console shows the failure came before binding and before the start line.
  EXPECT_EQ(console.lines(), std::vector<std::string>{}) << "it went past the folder test";

  folder.write("a file", "");  // a file is no folder
  // A path to an ordinary file is rejected just like a missing one.
  EXPECT_THROW(local.startServer((folder / "a file").string()), GeneralError);
}

TEST_F(LifecycleTest, TakenPortFailsWithTheSystemError) {
  const PortBlocker blocker;
  auto options = loopbackOptions();
  options.port = blocker.port();
  LocalServer other(options);
  try {
    other.startServer(root());
    FAIL() << "bound a taken port";
  } catch (const std::system_error& error) {
    // The bind failure surfaces as std::system_error, whose what() names the call and the system
    // message.
    EXPECT_EQ(std::string(error.what()), "bind: Address already in use");
  }
  EXPECT_EQ(console.lines(), std::vector<std::string>{});
}

TEST_F(LifecycleTest, SecondStartOfARunningInstanceFailsAtItsBindAndKeepsServing) {
  folder.write("systems.json", "{}");
  // Start and stop only learn a free port, which the fixed instance then binds explicitly.
  startServing();  // only to find a free port
  server->stopServer();
  auto options = loopbackOptions();
  options.port = port;
  LocalServer fixed(options);
  fixed.startServer(root());
  // The second start fails at its own bind, while the first listener keeps answering.
  EXPECT_THROW(fixed.startServer(root()), std::system_error);
  EXPECT_EQ(httpRequest(port, "/systems.json").body, "{}");
}

TEST_F(LifecycleTest, ListsOnlyTheAddressItIsBoundTo) {
  // The machine's other addresses would send clients where nothing listens.
  auto options = loopbackOptions();
  bool enumerated = false;
  // Records whether the server asks for the machine's addresses; a loopback bind must never call
  // this.
  options.listIpv4Addresses = [&enumerated] {
    enumerated = true;
    return std::vector<std::string>{"192.168.1.20", "10.0.0.5"};
  };
  server = std::make_unique<LocalServer>(options);
  const auto urls = server->startServer(root());
  ASSERT_EQ(urls.size(), 1u);
  EXPECT_TRUE(urls[0].starts_with("http://localhost:")) << urls[0];
  EXPECT_FALSE(enumerated);
  server->stopServer();

  // Bound to another loopback address, the single URL and the console line both use that address.
  options.bindAddress = "127.0.0.2";
  server = std::make_unique<LocalServer>(options);
  const auto other = server->startServer(root());
  ASSERT_EQ(other.size(), 1u);
  EXPECT_TRUE(other[0].starts_with("http://127.0.0.2:")) << other[0];
  EXPECT_EQ(console.lines().back(), "🚀 Local server started on " + other[0]);
}

TEST_F(LifecycleTest, AnnouncesTheServedPortWhileRunning) {
  test::LoopbackReceiver receiver;
  auto options = loopbackOptions();
  options.announceAddress = "127.0.0.1";
  options.announcePort = receiver.port();
  startServing(options);

  // receive(0ms) waits not at all, so an announcement must already be sent when startServer
  // returns.
  const auto first = receiver.receive(0ms);
  ASSERT_TRUE(first) << "no announcement when startServer returned";
  EXPECT_TRUE(std::regex_search(first->payload,
                                std::regex(R"(^\{"sig":"kel_dev_tool::announce/v1","port":)" +
                                           std::to_string(port) + R"(,"ts":\d+)")))
      << first->payload;
  server->stopServer();
  // Drain discards announcements queued before the stop, so the 1.5s wait checks only for
  // announcements sent afterwards.
  receiver.drain();
  EXPECT_FALSE(receiver.receive(1500ms)) << "announced after stopServer";
}

TEST_F(LifecycleTest, BroadcasterFailureLeavesTheServerAnswering) {
  folder.write("systems.json", "{}");
  auto options = loopbackOptions();
  options.announceAddress = "not-an-address";
  LocalServer local(options);
  // The invalid announce address throws only after the bind and the start line, so the server is
  // left running.
  EXPECT_THROW(local.startServer(root()), std::invalid_argument);
  const std::string started = "🚀 Local server started on http://localhost:";
  ASSERT_EQ(console.lines().size(), 1u);
  // The port is parsed from the start line, the only place this failed start reports it.
  const auto boundPort =
      static_cast<unsigned short>(std::stoi(console.lines()[0].substr(started.size())));
  EXPECT_EQ(httpRequest(boundPort, "/systems.json").body, "{}");
}

}  // namespace
}  // namespace kel
