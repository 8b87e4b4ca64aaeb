// Where the server listens decides what it announces and which URLs it
// names. Inside a network namespace of its own, with a veth pair and a
// default route, so that the server can listen on every interface and
// announce without reaching a real network.
#include "local_server/http_test_client.h"
#include "local_server/local_server.h"
#include "support/console_capture.h"
#include "support/network_namespace.h"
#include "support/temp_tree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace kel {
namespace {

using namespace std::chrono_literals;

// Runs as one shell command joined by &&, so a failing step stops the ones after it. It creates
// the two veth ends, with addresses in one /24, brings both up and adds a default route through
// the peer. The two addresses are the ones NamesTheAddressesItListensOn expects to find among the
// URLs.
constexpr char kVethWithDefaultRoute[] =
    "ip link add kel0 type veth peer name kel1 && "
    "ip addr add 10.200.0.1/24 brd + dev kel0 && ip addr add 10.200.0.2/24 brd + dev kel1 && "
    "ip link set kel0 up && ip link set kel1 up && ip route add default via 10.200.0.2 dev kel0";

// The only notice expected from a server bound to a loopback address with no destination named.
// The tests compare it with each notice as exact text.
const std::string kLoopbackOnly =
    "Discovery announcements are off: the server listens on loopback only.";

// Collects notice lines under a mutex, so add and lines may run on different threads. lines
// returns a copy taken under the lock, so a caller compares a snapshot that later adds do not
// change.
class Notices {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Port 0 lets the system pick a free port. The lambda captures notices by reference, so the
// Notices must outlive every server built from these options.
LocalServerOptions optionsNoting(Notices& notices) {
  LocalServerOptions options;
  options.port = 0;
  options.onNotice = [&notices](const std::string& line) { notices.add(line); };
  return options;
}

// An empty reason means no skip. Otherwise the test is skipped with that text. GTEST_SKIP returns
// only from this helper, but each test calls it as its last statement.
void skipUnless(const std::string& skipReason) {
  if (!skipReason.empty()) GTEST_SKIP() << skipReason;
}

TEST(LocalServerInANetworkNamespace, OnLoopbackAnnouncesNothingUnlessTold) {
  test::TempTree folder;
  test::ConsoleCapture console;
  // The receiver is created once and shared by every server below. An announcement sent by one
  // server may therefore still be queued when the next one is checked.
  skipUnless(test::inNetworkNamespace(kVethWithDefaultRoute, [&] {
    test::AnnouncementReceiver receiver;
    for (const char* bind : {"127.0.0.1", "127.0.0.2"}) {
      SCOPED_TRACE(bind);
      Notices notices;
      auto options = optionsNoting(notices);
      options.bindAddress = bind;
      LocalServer server(options);
      server.startServer(folder.root().string());
      // Passing means nothing arrives within 2.5 s, so this loop takes about 5 s on its own.
      EXPECT_FALSE(receiver.receive(2500ms)) << "announced a server on loopback";
      // Notices is fresh in each pass, so this requires exactly one notice from this server.
      EXPECT_EQ(notices.lines(), std::vector<std::string>{kLoopbackOnly});
      server.stopServer();
    }

    // A destination named outright is used wherever the server listens.
    Notices notices;
    auto options = optionsNoting(notices);
    options.bindAddress = "127.0.0.1";
    // The broadcast destination is named outright, so announcing goes ahead even on loopback, and
    // no notice is expected.
    options.announceAddress = "255.255.255.255";
    LocalServer server(options);
    server.startServer(folder.root().string());
    EXPECT_TRUE(receiver.receive(3s)) << "no announcement to the named destination";
    EXPECT_EQ(notices.lines(), std::vector<std::string>{});
    server.stopServer();

    // And a server on every interface announces by default.
    auto anyAddress = optionsNoting(notices);
    anyAddress.bindAddress = "0.0.0.0";
    LocalServer everywhere(anyAddress);
    everywhere.startServer(folder.root().string());
    // Discards anything queued from the previous server, so the receive below can succeed only
    // through an announcement from everywhere.
    receiver.drain();
    EXPECT_TRUE(receiver.receive(3s)) << "no announcement from a server on every interface";
    EXPECT_EQ(notices.lines(), std::vector<std::string>{});
  }));
}

TEST(LocalServerInANetworkNamespace, NamesTheAddressesItListensOn) {
  test::TempTree folder;
  test::ConsoleCapture console;
  skipUnless(test::inNetworkNamespace(kVethWithDefaultRoute, [&] {
    LocalServerOptions options;
    options.port = 0;
    options.announceAddress = "";
    LocalServer everywhere(options);  // the machine's own interface list
    const auto urls = everywhere.startServer(folder.root().string());
    // Three URLs are expected: the two veth addresses first and localhost last.
    ASSERT_EQ(urls.size(), 3u);
    const auto port = urls.back().substr(std::string("http://localhost:").size());
    EXPECT_EQ(urls,
              (std::vector<std::string>{"http://10.200.0.1:" + port, "http://10.200.0.2:" + port,
                                        "http://localhost:" + port}));
    everywhere.stopServer();

    // The options are reused with port still 0, so this server gets its own port. Binding one veth
    // address yields only that URL.
    options.bindAddress = "10.200.0.2";
    LocalServer one(options);
    const auto single = one.startServer(folder.root().string());
    ASSERT_EQ(single.size(), 1u);
    EXPECT_TRUE(single[0].starts_with("http://10.200.0.2:")) << single[0];
    // The console's last line must be the start message naming that single URL.
    EXPECT_EQ(console.lines().back(), "🚀 Local server started on " + single[0]);
  }));
}

TEST(LocalServerInANetworkNamespace, FailureAfterTheBindLeavesTheServerAnswering) {
  test::TempTree folder;
  folder.write("systems.json", "{}");
  test::ConsoleCapture console;
  // The setup command does nothing, so no veth interfaces are added.
  skipUnless(test::inNetworkNamespace("true", [&] {
    LocalServerOptions options;  // on every interface: the one that enumerates them
    options.port = 0;
    options.announceAddress = "";
    // Interface enumeration fails with a system_error. Per the test name, this happens after the
    // bind, and startServer must pass the error on.
    options.listIpv4Addresses = []() -> std::vector<std::string> {
      throw std::system_error(ENOMEM, std::system_category(), "getifaddrs");
    };
    LocalServer local(options);
    EXPECT_THROW(local.startServer(folder.root().string()), std::system_error);
    // The one console line is the start message, already printed for localhost before the failure.
    ASSERT_EQ(console.lines().size(), 1u);
    const std::string started = "🚀 Local server started on http://localhost:";
    // Parses the port from the text after the prefix. stoi stops at the first character that is
    // not a digit.
    const auto boundPort =
        static_cast<unsigned short>(std::stoi(console.lines()[0].substr(started.size())));
    // Although startServer threw, the bound server still serves files from the folder.
    EXPECT_EQ(test::httpRequest(boundPort, "/systems.json").body, "{}");
    local.stopServer();
    // After stopServer, connecting to the port throws, so the listener is closed.
    EXPECT_THROW(test::TestConnection{boundPort}, std::runtime_error);
  }));
}

}  // namespace
}  // namespace kel
