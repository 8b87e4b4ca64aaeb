/*
 * Holds the announcement's JSON text to its form: members sig, port, ts and name in that order,
 * with no spaces. The tests also check that name is left out when unknown, how strings are
 * escaped, how bytes that are not UTF-8 are replaced, and that times before the epoch are written
 * as negative integers.
 */
#include "shared/dev_discovery.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kel {
namespace {

TEST(DevDiscoveryAnnouncement, EncodesCompactMembersInFixedOrder) {
  // The arguments are the port, the optional host name and the time in milliseconds.
  const DevDiscoveryAnnouncement announcement(9090, "studio-pc", 1700000000123);
  EXPECT_EQ(
      announcement.encode(),
      R"({"sig":"kel_dev_tool::announce/v1","port":9090,"ts":1700000000123,"name":"studio-pc"})");
}

TEST(DevDiscoveryAnnouncement, LeavesNameOutWhenUnknown) {
  const DevDiscoveryAnnouncement announcement(9090, std::nullopt, 1700000000123);
  EXPECT_EQ(announcement.encode(),
            R"({"sig":"kel_dev_tool::announce/v1","port":9090,"ts":1700000000123})");
}

TEST(DevDiscoveryAnnouncement, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string name;
    std::string encoded;
  };
  const Case cases[] = {
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"tab\there", R"("tab\there")"},
      {"line\nbreak\r", R"("line\nbreak\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},         // DEL is not a control character for JSON
      {"Mélanie’s Mac", "\"Mélanie’s Mac\""},  // non-ASCII as is
      {"a/b", R"("a/b")"},                     // the solidus needs no escape
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    const auto encoded = DevDiscoveryAnnouncement(1, c.name, 2).encode();
    EXPECT_EQ(encoded,
              R"({"sig":"kel_dev_tool::announce/v1","port":1,"ts":2,"name":)" + c.encoded + "}")
        << c.name;
  }
}

TEST(DevDiscoveryAnnouncement, WritesAHostNameThatIsNotUtf8AsValidUtf8) {
  struct Case {
    std::string name;
    std::string written;
  };
  // Each ill-formed sequence becomes U+FFFD (EF BF BD): the cut lead byte gives one, while the
  // three bytes of the surrogate give three, one per byte.
  const Case cases[] = {
      {"caf\xE9", "caf\xEF\xBF\xBD"},                            // Latin-1
      {"a\xC3", "a\xEF\xBF\xBD"},                                // cut in the middle of a character
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"caf\xC3\xA9", "caf\xC3\xA9"},                            // valid: unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        DevDiscoveryAnnouncement(9090, c.name, 1).encode(),
        R"({"sig":"kel_dev_tool::announce/v1","port":9090,"ts":1,"name":")" + c.written + "\"}")
        << c.name;
  }
}

// A negative ts is written with its minus sign and no quotes.
TEST(DevDiscoveryAnnouncement, WritesTimeBeforeTheEpochAsNegativeInteger) {
  // ts follows the wall clock, which can be set anywhere.
  EXPECT_EQ(DevDiscoveryAnnouncement(9090, std::nullopt, -1).encode(),
            R"({"sig":"kel_dev_tool::announce/v1","port":9090,"ts":-1})");
}

}  // namespace
}  // namespace kel
