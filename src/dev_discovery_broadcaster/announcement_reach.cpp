/*
 * Reduces each announcement's outcome to one of three states and returns a line only when the
 * state differs from the previous call's. The state starts as working, so steady success stays
 * silent and the first failure is reported.
 */
#include "dev_discovery_broadcaster/announcement_reach_internal.h"

namespace kel {

std::optional<std::string> AnnouncementReach::update(const std::string& error,
                                                     const std::vector<std::string>& fallbacks) {
  const auto state = error.empty()       ? State::kWorking
                     : fallbacks.empty() ? State::kUnreachable
                                         : State::kFallingBack;
  if (state == state_) return std::nullopt;
  state_ = state;
  switch (state) {
    case State::kWorking:
      return "⚠️ Discovery announcements reach " + destination_ + " again.";
    case State::kFallingBack: {
      std::string addresses;
      for (const auto& address : fallbacks) {
        addresses += addresses.empty() ? "" : ", ";
        addresses += address;
      }
      return "⚠️ Discovery announcements cannot be sent to " + destination_ + " (" + error +
             "); sending them to " + addresses + " instead.";
    }
    case State::kUnreachable:
      return "⚠️ Discovery announcements cannot be sent to " + destination_ + " (" + error +
             ") nor to any network: client apps cannot find this server.";
  }
  return std::nullopt;
}

}  // namespace kel
