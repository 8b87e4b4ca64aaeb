/*
 * Tests the helpers that turn a served port and IPv4 address texts into the URL list a server
 * reports, that name the URL of a single bound address, and that tell whether a bind address keeps
 * the server on loopback.
 */
#include "local_server/url_list_internal.h"

#include <gtest/gtest.h>

namespace kel {
namespace {

using Urls = std::vector<std::string>;

TEST(AccessibleUrls, WithoutNetworkHoldsOnlyLocalhost) {
  EXPECT_EQ(accessibleUrls(9090, {}), Urls{"http://localhost:9090"});
  // Loopback, the any address and link-local addresses add no URL of their own, so only the
  // localhost URL remains.
  EXPECT_EQ(accessibleUrls(9090, {"127.0.0.1", "0.0.0.0", "169.254.10.20", "127.9.9.9"}),
            Urls{"http://localhost:9090"});
}

TEST(AccessibleUrls, SortsByCharacterCodesAndDropsDuplicates) {
  EXPECT_EQ(
      accessibleUrls(9090, {"192.168.1.20", "10.0.0.5", "192.168.1.100", "10.0.0.5", "169.253.1.1",
                            "128.0.0.1"}),
      (Urls{"http://10.0.0.5:9090", "http://128.0.0.1:9090", "http://169.253.1.1:9090",
            "http://192.168.1.100:9090", "http://192.168.1.20:9090", "http://localhost:9090"}));
}

TEST(AccessibleUrls, UsesThePortServed) {
  EXPECT_EQ(accessibleUrls(18080, {"192.168.1.2"}),
            (Urls{"http://192.168.1.2:18080", "http://localhost:18080"}));
}

TEST(AccessibleUrls, IgnoresTextsThatAreNotDottedDecimal) {
  // Rejected in turn: empty, IPv6, three and five parts, an octet above 255, a sign, letters and a
  // trailing space.
  EXPECT_EQ(accessibleUrls(9090, {"", "fe80::1", "1.2.3", "1.2.3.4.5", "256.1.1.1", "-1.2.3.4",
                                  "a.b.c.d", "1.2.3.4 "}),
            Urls{"http://localhost:9090"});
}

TEST(BoundAddressUrl, NamesTheOneAddressBoundAndNothingForTheAnyAddress) {
  EXPECT_EQ(boundAddressUrl(9090, "0.0.0.0"), std::nullopt);
  EXPECT_EQ(boundAddressUrl(9090, "127.0.0.1"), "http://localhost:9090");
  EXPECT_EQ(boundAddressUrl(8080, "127.0.0.2"), "http://127.0.0.2:8080");
  EXPECT_EQ(boundAddressUrl(9090, "192.168.1.20"), "http://192.168.1.20:9090");
}

TEST(ListensOnLoopbackOnly, HoldsForTheWholeLoopbackNetwork) {
  for (const char* address : {"127.0.0.1", "127.0.0.2", "127.255.255.254"}) {
    EXPECT_TRUE(listensOnLoopbackOnly(address)) << address;
  }
  for (const char* address : {"0.0.0.0", "192.168.1.20", "128.0.0.1", "10.127.0.1"}) {
    EXPECT_FALSE(listensOnLoopbackOnly(address)) << address;
  }
}

}  // namespace
}  // namespace kel
