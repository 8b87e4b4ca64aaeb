/*
 * Works out the URLs by which a running server can be reached. parseDottedDecimal checks that a
 * text is plain IPv4 and splits it into octets. accessibleUrls filters the host's addresses
 * through isReachableFromElsewhere and adds the localhost URL. boundAddressUrl and
 * listensOnLoopbackOnly examine a single bind address.
 */
#include "local_server/url_list_internal.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace kel {
namespace {

std::optional<std::array<int, 4>> parseDottedDecimal(std::string_view text) {
  std::array<int, 4> octets{};
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  for (std::size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) {
      if (at == end || *at != '.') return std::nullopt;
      ++at;
    }
    const auto [next, error] = std::from_chars(at, end, octets[i]);
    if (error != std::errc() || next - at > 3 || octets[i] < 0 || octets[i] > 255) {
      return std::nullopt;
    }
    at = next;
  }
  if (at != end) return std::nullopt;
  return octets;
}

bool isReachableFromElsewhere(const std::array<int, 4>& octets) {
  // Excludes the any address, all of 127/8 and 169.254/16. All other addresses count as reachable.
  const bool any = octets == std::array<int, 4>{0, 0, 0, 0};
  const bool loopback = octets[0] == 127;
  const bool linkLocal = octets[0] == 169 && octets[1] == 254;
  return !any && !loopback && !linkLocal;
}

}  // namespace

std::vector<std::string> accessibleUrls(std::uint16_t port,
                                        const std::vector<std::string>& ipv4Addresses) {
  const auto suffix = ":" + std::to_string(port);
  // The localhost URL is always present. The linear find drops duplicate addresses, and the final
  // sort fixes the order.
  std::vector<std::string> urls{"http://localhost" + suffix};
  for (const auto& address : ipv4Addresses) {
    const auto octets = parseDottedDecimal(address);
    if (!octets || !isReachableFromElsewhere(*octets)) continue;
    auto url = "http://" + address + suffix;
    if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
  }
  std::sort(urls.begin(), urls.end());
  return urls;
}

std::optional<std::string> boundAddressUrl(std::uint16_t port, std::string_view bindAddress) {
  const auto octets = parseDottedDecimal(bindAddress);
  // A text that is not dotted-decimal gives nullopt, which compares unequal here. It is then used
  // unchanged as the host.
  if (octets == std::array<int, 4>{0, 0, 0, 0}) return std::nullopt;
  const auto host =
      bindAddress == "127.0.0.1" ? std::string("localhost") : std::string(bindAddress);
  return "http://" + host + ":" + std::to_string(port);
}

bool listensOnLoopbackOnly(std::string_view bindAddress) {
  const auto octets = parseDottedDecimal(bindAddress);
  // Text that does not parse counts as not loopback.
  return octets && (*octets)[0] == 127;
}

}  // namespace kel
