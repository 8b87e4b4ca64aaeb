// Announcing on a network without a default route, as on a hotspot without
// internet, inside a network namespace of its own that holds nothing but veth
// pairs: nothing is sent on a real network.
#include "dev_discovery_broadcaster/dev_discovery_broadcaster.h"

#include "shared/dev_discovery.h"
#include "support/network_namespace.h"
#include "support/run_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace std::chrono_literals;

constexpr char kVethPair[] =
    "ip link add kel0 type veth peer name kel1 && "
    "ip addr add 10.200.0.1/24 brd + dev kel0 && ip addr add 10.200.0.2/24 brd + dev kel1 && "
    "ip link set kel0 up && ip link set kel1 up";

// The veth pair above and no route beyond it.
std::string inNamespaceWithoutDefaultRoute(const std::function<void()>& body) {
  return test::inNetworkNamespace(kVethPair, body);
}

class NoticeLog {
 public:
  void add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  // The lines once there are `count` of them, or all after `timeout`.
  std::vector<std::string> await(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST(DevDiscoveryBroadcasterWithoutDefaultRoute, FallsBackToEachNetworkAndSaysSoOnce) {
  const std::string fallingBack =
      "⚠️ Discovery announcements cannot be sent to 255.255.255.255:49090 (Network is "
      "unreachable); sending them to 10.200.0.255 instead.";
  const std::string reachedAgain =
      "⚠️ Discovery announcements reach 255.255.255.255:49090 again.";

  const auto skipReason = inNamespaceWithoutDefaultRoute([&] {
    test::AnnouncementReceiver receiver;
    NoticeLog notices;
    DevDiscoveryBroadcasterOptions options;  // the product's: 255.255.255.255:49090
    options.hostname = [] { return std::string("studio-pc"); };
    options.onNotice = [&notices](const std::string& line) { notices.add(line); };
    DevDiscoveryBroadcaster broadcaster(9090, options);
    broadcaster.start();

    // The same datagram as ever, sent to the network's broadcast address.
    const auto first = receiver.receive(3s);
    ASSERT_TRUE(first) << "nothing arrived without a default route";
    std::smatch ts;
    ASSERT_TRUE(std::regex_search(*first, ts, std::regex(R"("ts":(\d+))"))) << *first;
    EXPECT_EQ(*first, DevDiscoveryAnnouncement(9090, "studio-pc", std::stoll(ts[1])).encode());
    EXPECT_EQ(notices.await(1, 0ms), std::vector<std::string>{fallingBack});

    // Later ticks fall back as well, without another line.
    for (int tick = 0; tick < 2; ++tick) {
      receiver.drain();
      EXPECT_TRUE(receiver.receive(3s)) << "tick " << tick;
    }
    EXPECT_EQ(notices.await(2, 0ms).size(), 1u) << "a line per announcement";

    // A default route makes the limited broadcast work again, and taking it
    // away makes it fail again: one line each.
    ASSERT_EQ(test::runShell("ip route add default via 10.200.0.2 dev kel0").exitCode, 0);
    EXPECT_EQ(notices.await(2, 5s), (std::vector<std::string>{fallingBack, reachedAgain}));
    receiver.drain();
    EXPECT_TRUE(receiver.receive(3s)) << "nothing arrived through the default route";
    ASSERT_EQ(test::runShell("ip route del default").exitCode, 0);
    EXPECT_EQ(notices.await(3, 5s),
              (std::vector<std::string>{fallingBack, reachedAgain, fallingBack}));
    broadcaster.stop();
  });
  if (!skipReason.empty()) GTEST_SKIP() << skipReason;
}

TEST(DevDiscoveryBroadcasterWithoutDefaultRoute, SkipsInterfacesWithoutABroadcastAddress) {
  // Addresses that have no broadcast address of their own: one added without
  // "brd" (getifaddrs then reports the address itself in its place), a /32,
  // and a point-to-point one (its peer in that place).
  const std::string withoutBroadcast =
      std::string(kVethPair) +
      " && ip link add kel2 type veth peer name kel3 && ip link set kel2 up && "
      "ip link set kel3 up && ip addr add 10.77.0.1/24 dev kel2 && "
      "ip addr add 10.88.0.1/32 brd + dev kel2 && ip addr add 10.99.0.1 peer 10.99.0.2/24 dev kel3";
  const auto skipReason = test::inNetworkNamespace(withoutBroadcast, [&] {
    test::AnnouncementReceiver receiver;
    NoticeLog notices;
    DevDiscoveryBroadcasterOptions options;  // the product's: 255.255.255.255:49090
    options.onNotice = [&notices](const std::string& line) { notices.add(line); };
    DevDiscoveryBroadcaster broadcaster(9090, options);
    broadcaster.start();

    // The first announcement and two ticks: every one to the veth network's
    // broadcast address, none to an address of the machine itself.
    std::vector<std::string> destinations;
    const auto until = std::chrono::steady_clock::now() + 2500ms;
    while (std::chrono::steady_clock::now() < until) {
      if (const auto datagram = receiver.receiveDatagram(100ms)) {
        destinations.push_back(datagram->destination);
      }
    }
    broadcaster.stop();
    EXPECT_GE(destinations.size(), 2u);
    for (const auto& destination : destinations) EXPECT_EQ(destination, "10.200.0.255");
    EXPECT_EQ(notices.await(1, 0ms),
              std::vector<std::string>{
                  "⚠️ Discovery announcements cannot be sent to 255.255.255.255:49090 (Network "
                  "is unreachable); sending them to 10.200.0.255 instead."});
  });
  if (!skipReason.empty()) GTEST_SKIP() << skipReason;
}

}  // namespace
}  // namespace kel
