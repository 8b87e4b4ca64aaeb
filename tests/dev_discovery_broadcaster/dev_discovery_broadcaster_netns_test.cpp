// Announcing on a network without a default route, as on a hotspot without
// internet, inside a network namespace of its own that holds nothing but a
// veth pair: nothing is sent on a real network.
#include "dev_discovery_broadcaster/dev_discovery_broadcaster.h"

#include "shared/dev_discovery.h"
#include "support/run_shell.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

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
    "ip link set lo up && ip link add kel0 type veth peer name kel1 && "
    "ip addr add 10.200.0.1/24 brd + dev kel0 && ip addr add 10.200.0.2/24 brd + dev kel1 && "
    "ip link set kel0 up && ip link set kel1 up";

// Runs `body` on a thread of its own inside a new network namespace that
// holds the veth pair above and no route beyond it. Returns why that was not
// possible, or "" after running `body`.
std::string inNamespaceWithoutDefaultRoute(const std::function<void()>& body) {
  if (::geteuid() != 0) return "creating a network namespace needs root";
  if (!test::haveTool("ip -V")) return "the ip tool (Debian package iproute2) is missing";
  std::string skipReason;
  std::thread thread([&] {
    // Only this thread, and what it starts, moves to the new namespace.
    if (::unshare(CLONE_NEWNET) != 0) {
      skipReason = "unshare(CLONE_NEWNET) is not permitted here";
      return;
    }
    const auto setUp = test::runShell(std::string(kVethPair) + " 2>&1");
    if (setUp.exitCode != 0) {
      skipReason = "cannot create a veth pair: " + setUp.out;
      return;
    }
    body();
  });
  thread.join();
  return skipReason;
}

// Listens on UDP port 49090 of every address of the namespace.
class AnnouncementReceiver {
 public:
  AnnouncementReceiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(49090);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot bind port 49090 in the namespace");
    }
  }
  ~AnnouncementReceiver() { ::close(fd_); }

  std::optional<std::string> receive(std::chrono::milliseconds timeout) {
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[2048];
    const auto size = ::recv(fd_, buffer, sizeof buffer, 0);
    if (size < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(size));
  }

  void drain() {
    while (receive(0ms)) {
    }
  }

 private:
  int fd_ = -1;
};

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
    AnnouncementReceiver receiver;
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

}  // namespace
}  // namespace kel
