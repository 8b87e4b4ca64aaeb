#include "dev_discovery_broadcaster/dev_discovery_broadcaster.h"

#include "dev_discovery_broadcaster/loopback_receiver.h"
#include "shared/dev_discovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace kel {
namespace {

using namespace std::chrono_literals;
using test::Datagram;
using test::LoopbackReceiver;

// Floored wall-clock milliseconds since the epoch, so a "ts" can be bracketed by readings taken
// before and after start().
std::int64_t nowMilliseconds() {
  return std::chrono::floor<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The iterator keeps a descriptor of its own open while listing /proc/self/fd, so only a
// difference between two counts means anything.
std::size_t openFileCount() {
  const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// The "ts" member of a payload, or -1.
std::int64_t timestampOf(const std::string& payload) {
  std::smatch match;
  // The optional minus sign lets a negative timestamp be returned as itself instead of being taken
  // for a missing member.
  if (!std::regex_search(payload, match, std::regex(R"("ts":(-?\d+))"))) return -1;
  return std::stoll(match[1]);
}

class BroadcasterTest : public ::testing::Test {
 protected:
  // Aims the announcements at the receiver's ephemeral port instead of a broadcast address.
  DevDiscoveryBroadcasterOptions toReceiver() const {
    DevDiscoveryBroadcasterOptions options;
    options.address = "127.0.0.1";
    options.port = receiver.port();
    return options;
  }

  LoopbackReceiver receiver;
};

TEST_F(BroadcasterTest, SendsFirstAnnouncementBeforeStartReturnsThenOnePerSecond) {
  DevDiscoveryBroadcaster broadcaster(9090, toReceiver());
  const auto before = nowMilliseconds();
  broadcaster.start();
  const auto after = nowMilliseconds();

  // Loopback delivers during the send: the datagram is queued already.
  const auto first = receiver.receive(0ms);
  // receive(0ms) only looks at what is already queued, so this fails if start() returned before
  // the first send.
  ASSERT_TRUE(first) << "no datagram when start() returned";
  const auto ts = timestampOf(first->payload);
  // The timestamp falls between the clock readings taken around start(), so it was taken during
  // start().
  EXPECT_GE(ts, before);
  EXPECT_LE(ts, after);
  char name[256] = {};
  // Passing one byte less than the zeroed buffer leaves a terminating NUL even when the name is
  // truncated.
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string hostname = name;
  EXPECT_EQ(first->payload, DevDiscoveryAnnouncement(9090, hostname, ts).encode());

  std::vector<Datagram> next;
  for (int i = 0; i < 2; ++i) {
    auto datagram = receiver.receive(3000ms);
    ASSERT_TRUE(datagram) << "tick " << i + 1 << " missing";
    next.push_back(*datagram);
  }
  // Loose bounds: the machine may be busy, but the period is one second.
  EXPECT_GT(next[0].arrival - first->arrival, 500ms);
  // A one-second period lands between 500 and 2000 ms even when the machine is loaded.
  EXPECT_LT(next[0].arrival - first->arrival, 2000ms);
  EXPECT_GT(next[1].arrival - next[0].arrival, 500ms);
  EXPECT_LT(next[1].arrival - next[0].arrival, 2000ms);
  // Successive announcements differ only in "ts".
  for (const auto& datagram : next) {
    const auto later = timestampOf(datagram.payload);
    // Timestamps must strictly increase from one announcement to the next.
    EXPECT_GT(later, ts);
    EXPECT_EQ(datagram.payload, DevDiscoveryAnnouncement(9090, hostname, later).encode());
  }
}

TEST_F(BroadcasterTest, AnnouncesOnlySigPortAndTsWhenHostNameIsUnknown) {
  auto options = toReceiver();
  options.hostname = [] { return std::nullopt; };
  DevDiscoveryBroadcaster broadcaster(4242, options);
  broadcaster.start();
  const auto datagram = receiver.receive(0ms);
  ASSERT_TRUE(datagram);
  // The whole payload must match: sig, port and ts in that order, with no name member at all.
  EXPECT_TRUE(std::regex_match(
      datagram->payload,
      std::regex(R"(\{"sig":"kel_dev_tool::announce/v1","port":4242,"ts":\d{13}\})")))
      << datagram->payload;
}

TEST_F(BroadcasterTest, SecondStartOpensNoSecondSocketAndNoSecondTimer) {
  DevDiscoveryBroadcaster broadcaster(9090, toReceiver());
  broadcaster.start();
  // Counted after the first start, so the first socket is already part of the baseline.
  const auto filesAfterFirstStart = openFileCount();
  broadcaster.start();
  EXPECT_EQ(openFileCount(), filesAfterFirstStart);

  // Over 2.5 s one timer sends 3 datagrams (at 0, 1 and 2 s); two would send 5.
  std::vector<Datagram> received;
  const auto end = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // left can reach zero or less near the end, and poll waits forever on a negative timeout, so
    // it is clamped to 1 ms.
    if (auto datagram = receiver.receive(std::max(left, 1ms))) received.push_back(*datagram);
  }
  EXPECT_GE(received.size(), 2u);
  // One timer gives about 3 datagrams and two timers about 5, so 2 to 4 leaves room for timing
  // jitter.
  EXPECT_LE(received.size(), 4u);
  for (const auto& datagram : received) {
    EXPECT_EQ(datagram.sourcePort, received.front().sourcePort) << "sent from a second socket";
  }
}

TEST_F(BroadcasterTest, SendsNothingAfterStopAndCanStartAgain) {
  DevDiscoveryBroadcaster broadcaster(9090, toReceiver());
  broadcaster.start();
  ASSERT_TRUE(receiver.receive(0ms));
  // Stop right before a tick is due, so that a queued tick would be caught.
  std::this_thread::sleep_for(990ms);
  broadcaster.stop();
  receiver.drain();
  // After the drain, 1.5 s of silence covers the tick that was due after 990 ms and one more.
  EXPECT_FALSE(receiver.receive(1500ms)) << "a datagram arrived after stop()";

  broadcaster.stop();  // stopping twice changes nothing
  broadcaster.start();
  EXPECT_TRUE(receiver.receive(0ms)) << "no datagram after a restart";
}

// What a failing broadcaster reports, and how often it fell back.
class FailureWatch {
 public:
  void onNotice(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  std::vector<std::string> fallback() {
    std::lock_guard lock(mutex_);
    ++fallbacks_;
    changed_.notify_all();
    // Offers loopback as the only fallback, so every failing tick tries it and is counted once
    // here.
    return {"127.0.0.1"};
  }
  // True when `count` fallbacks have happened within `timeout`.
  bool awaitFallbacks(int count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns that predicate's value, so a timeout before `count`
    // fallbacks gives false.
    return changed_.wait_for(lock, timeout, [&] { return fallbacks_ >= count; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int fallbacks_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(BroadcasterTest, FailedSendsGiveOneNoticeNotOnePerSecond) {
  // Linux refuses to send to port 0: the send and its fallback both fail,
  // and none of it may escape.
  FailureWatch watch;
  auto options = toReceiver();
  options.port = 0;
  options.listBroadcastAddresses = [&watch] { return watch.fallback(); };
  options.onNotice = [&watch](const std::string& line) { watch.onNotice(line); };
  DevDiscoveryBroadcaster broadcaster(9090, options);
  EXPECT_NO_THROW(broadcaster.start());
  // The notice is already there when start() returns, because the first send happens inside
  // start().
  ASSERT_EQ(watch.lines().size(), 1u) << "no notice when start() returned";
  EXPECT_TRUE(watch.lines()[0].starts_with(
      "⚠️ Discovery announcements cannot be sent to 127.0.0.1:0 ("))
      << watch.lines()[0];
  EXPECT_TRUE(
      watch.lines()[0].ends_with(") nor to any network: client apps cannot find this "
                                 "server."))
      << watch.lines()[0];

  // Three fallbacks within 5 s show that the ticks go on after a failure.
  ASSERT_TRUE(watch.awaitFallbacks(3, 5s)) << "the timer stopped after a failure";
  EXPECT_NO_THROW(broadcaster.stop());
  EXPECT_EQ(watch.lines().size(), 1u) << "a notice per announcement";
}

TEST(DevDiscoveryBroadcaster, RejectsAnAddressThatIsNotIpv4) {
  DevDiscoveryBroadcasterOptions options;
  options.address = "not-an-address";
  // The address is checked in the constructor, before start() is ever called.
  EXPECT_THROW(DevDiscoveryBroadcaster(9090, options), std::invalid_argument);
}

}  // namespace
}  // namespace kel
