// The addresses at which a running server can be reached.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// "http://localhost:<port>" plus "http://<address>:<port>" for every address
// that another machine could use: 0.0.0.0, loopback (127/8), link-local
// (169.254/16) and texts that are not dotted-decimal IPv4 add nothing.
// Duplicates are dropped; the result is sorted by character codes, so
// "http://localhost:..." comes last.
std::vector<std::string> accessibleUrls(std::uint16_t port,
                                        const std::vector<std::string>& ipv4Addresses);

// The one URL of a server bound to a single address, where alone it can be
// reached: "http://localhost:<port>" for 127.0.0.1, the loopback address that
// the name stands for, and "http://<address>:<port>" for any other. nullopt
// for the any address 0.0.0.0, which listens on every interface.
std::optional<std::string> boundAddressUrl(std::uint16_t port, std::string_view bindAddress);

// Whether a server bound to `bindAddress` can be reached from this machine
// only: a loopback address (127/8).
bool listensOnLoopbackOnly(std::string_view bindAddress);

}  // namespace kel
