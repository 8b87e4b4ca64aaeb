// getifaddrs is available on Linux and macOS alike.
#include "dev_discovery_broadcaster/interface_broadcast_addresses_internal.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

namespace kel {
namespace {

std::optional<std::uint32_t> ipv4Of(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return std::nullopt;
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

// The interface's broadcast address, when it has one of its own. Where none
// is configured (an address added without "brd"), getifaddrs reports the
// interface's own address, or a point-to-point peer's, in its place; so
// only the network's broadcast address, all host bits set, counts, and never
// one of the machine's own addresses. A /31 or /32 has none (RFC 3021).
std::optional<std::uint32_t> broadcastOf(const ifaddrs& entry,
                                         const std::vector<std::uint32_t>& ownAddresses) {
  const auto flags = entry.ifa_flags;
  if (!(flags & IFF_UP) || (flags & IFF_LOOPBACK) || !(flags & IFF_BROADCAST)) return std::nullopt;
  if (flags & IFF_POINTOPOINT) return std::nullopt;
  const auto address = ipv4Of(entry.ifa_addr);
  const auto netmask = ipv4Of(entry.ifa_netmask);
  const auto broadcast = ipv4Of(entry.ifa_broadaddr);
  if (!address || !netmask || !broadcast) return std::nullopt;
  const std::uint32_t hostBits = ~*netmask;
  if (hostBits < 3) return std::nullopt;
  if (*broadcast != (*address | hostBits)) return std::nullopt;
  if (std::find(ownAddresses.begin(), ownAddresses.end(), *broadcast) != ownAddresses.end()) {
    return std::nullopt;
  }
  return broadcast;
}

}  // namespace

std::vector<std::string> listInterfaceBroadcastAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  std::vector<std::uint32_t> ownAddresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (const auto address = ipv4Of(entry->ifa_addr)) ownAddresses.push_back(*address);
  }
  std::vector<std::string> addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    const auto broadcast = broadcastOf(*entry, ownAddresses);
    if (!broadcast) continue;
    in_addr network{htonl(*broadcast)};
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &network, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

}  // namespace kel
