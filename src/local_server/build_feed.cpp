/*
 * Numbers each published build and renders it once into event-stream text. It then hands the
 * shared message to every subscriber under one mutex, which also guards the newest message and the
 * subscription map.
 */
#include "local_server/build_feed_internal.h"

#include "base/json.h"
#include "base/unicode_text.h"

#include <algorithm>
#include <utility>

namespace kel {

std::string buildEventText(std::uint64_t build, BuildEvent event) {
  auto& changed = event.changed;
  // Sorting before unique drops every repeat, so truncation keeps the first kChangedListLimit
  // distinct names in byte order.
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  const bool truncated = changed.size() > kChangedListLimit;
  if (truncated) changed.resize(kChangedListLimit);

  const auto number = std::to_string(build);
  // Example: build 3, ok, changed {b, a, a} gives data {"build":3,"ok":true,"changed":["a","b"]}.
  std::string text = "id: " + number + "\nevent: build\ndata: {\"build\":" + number;
  text += event.ok ? ",\"ok\":true" : ",\"ok\":false";
  text += ",\"changed\":[";
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (i > 0) text += ',';
    appendJsonString(text, toValidUtf8(changed[i]));
  }
  text += ']';
  if (truncated) text += ",\"truncated\":true";
  text += "}\n\n";
  return text;
}

void BuildFeed::publish(BuildEvent event) {
  std::lock_guard lock(mutex_);
  auto message = std::make_shared<BuildMessage>();
  // builds_ is incremented before use, so numbering starts at 1.
  message->build = ++builds_;
  message->text = buildEventText(message->build, std::move(event));
  newest_ = std::move(message);
  // Subscribers run with the lock held; that is why unsubscribe returns only once no call is in
  // progress.
  for (const auto& [id, subscriber] : subscribers_) subscriber(newest_);
}

std::shared_ptr<const BuildMessage> BuildFeed::newest() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

std::uint64_t BuildFeed::subscribe(Subscriber subscriber) {
  std::lock_guard lock(mutex_);
  subscribers_.emplace(++subscriptions_, std::move(subscriber));
  return subscriptions_;
}

void BuildFeed::unsubscribe(std::uint64_t subscription) {
  std::lock_guard lock(mutex_);
  subscribers_.erase(subscription);
}

}  // namespace kel
