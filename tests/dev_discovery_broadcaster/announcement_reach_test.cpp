/*
 * Each tick gives the error of the send to the broadcast address ("" when it worked) and the
 * networks used instead, and the test checks which line, if any, AnnouncementReach::update
 * returns. A line comes on the first failure and whenever the state changes between working,
 * falling back and reaching no network. Repeats stay silent, and so does a different set of
 * fallback networks.
 */
#include "dev_discovery_broadcaster/announcement_reach_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

TEST(AnnouncementReach, SpeaksOnTheFirstFailureAndOnEachChangeOnly) {
  struct Tick {
    std::string error;
    std::vector<std::string> fallbacks;
    std::string line;  // "" for none
  };
  const std::string unreachable = "Network is unreachable";
  const Tick ticks[] = {
      {"", {}, ""},  // working from the start: nothing to say
      {"", {}, ""},
      {unreachable,
       {"10.0.0.255", "192.168.1.255"},
       "⚠️ Discovery announcements cannot be sent to 255.255.255.255:49090 (Network is "
       "unreachable); sending them to 10.0.0.255, 192.168.1.255 instead."},
      {unreachable, {"10.0.0.255", "192.168.1.255"}, ""},
      {unreachable, {"10.0.0.255"}, ""},  // another set of networks: still falling back
      {unreachable,
       {},
       "⚠️ Discovery announcements cannot be sent to 255.255.255.255:49090 (Network is "
       "unreachable) nor to any network: client apps cannot find this server."},
      {unreachable, {}, ""},
      {unreachable, {}, ""},
      {"", {}, "⚠️ Discovery announcements reach 255.255.255.255:49090 again."},
      {"", {}, ""},
      {"Network is down",
       {},
       "⚠️ Discovery announcements cannot be sent to 255.255.255.255:49090 (Network is "
       "down) nor to any network: client apps cannot find this server."},
  };
  // The destination text given here is quoted inside every line the table expects.
  AnnouncementReach reach("255.255.255.255:49090");
  for (std::size_t i = 0; i < std::size(ticks); ++i) {
    // update returns no line when nothing is to be said; value_or("") maps that to the table's "".
    // Tick 4 drops to one network but is still falling back, so it stays silent; tick 10 goes from
    // working straight to no network at all.
    const auto line = reach.update(ticks[i].error, ticks[i].fallbacks);
    EXPECT_EQ(line.value_or(""), ticks[i].line) << "tick " << i;
  }
}

}  // namespace
}  // namespace kel
