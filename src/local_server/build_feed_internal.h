// The builds that a LocalServer has been told of: numbered from 1, the newest
// kept (across stops and starts, for clients that reconnect), and each handed
// to the running server, which passes it to its held requests and event
// streams.
#pragma once

#include "local_server/local_server.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kel {

// An event stream lists at most this many changed files per build.
inline constexpr std::size_t kChangedListLimit = 1000;

// One build's event as an event stream sends it.
struct BuildMessage {
  std::uint64_t build = 0;
  std::string text;
};

// "id: G\nevent: build\ndata: " and one line of compact JSON,
// {"build":G,"ok":true,"changed":[...]}, then an empty line. `changed` is
// sorted by bytes without repeats and holds at most kChangedListLimit files;
// when more changed, "truncated":true follows it. Names that are not UTF-8
// get U+FFFD for each stray byte, so the line stays valid JSON.
std::string buildEventText(std::uint64_t build, BuildEvent event);

class BuildFeed {
 public:
  using Subscriber = std::function<void(const std::shared_ptr<const BuildMessage>&)>;

  BuildFeed() = default;
  BuildFeed(const BuildFeed&) = delete;
  BuildFeed& operator=(const BuildFeed&) = delete;

  // Any thread. Numbers the event, keeps it as the newest and calls every
  // subscriber with it, under a lock, so that subscribers see the builds in
  // order and none after it has unsubscribed.
  void publish(BuildEvent event);
  // The newest build's message; null before the first.
  std::shared_ptr<const BuildMessage> newest() const;

  // `subscriber` must return soon and must not call back into the feed.
  std::uint64_t subscribe(Subscriber subscriber);
  // Returns once no call of that subscriber is in progress.
  void unsubscribe(std::uint64_t subscription);

 private:
  mutable std::mutex mutex_;
  std::uint64_t builds_ = 0;
  std::shared_ptr<const BuildMessage> newest_;
  std::uint64_t subscriptions_ = 0;
  std::map<std::uint64_t, Subscriber> subscribers_;
};

}  // namespace kel
