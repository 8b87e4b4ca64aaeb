// Whether announcements reach the network, and the one line to show when that
// changes: announcing must never fail silently, and never fill a log with a
// line per second either.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kel {

class AnnouncementReach {
 public:
  // `destination` names where announcements go ("255.255.255.255:49090").
  explicit AnnouncementReach(std::string destination) : destination_(std::move(destination)) {}

  // The outcome of one announcement: `error` is empty when the send to the
  // destination worked; otherwise `fallbacks` lists the interface broadcast
  // addresses that took the datagram instead (maybe none). Returns a line
  // beginning with "⚠️ " on the first failure and on each change between
  // working, falling back and reaching nothing; nothing otherwise.
  std::optional<std::string> update(const std::string& error,
                                    const std::vector<std::string>& fallbacks);

 private:
  enum class State { kWorking, kFallingBack, kUnreachable };

  std::string destination_;
  State state_ = State::kWorking;
};

}  // namespace kel
