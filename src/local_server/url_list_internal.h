// The addresses at which a running server can be reached.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kel {

// "http://localhost:<port>" plus "http://<address>:<port>" for every address
// that another machine could use: 0.0.0.0, loopback (127/8), link-local
// (169.254/16) and texts that are not dotted-decimal IPv4 add nothing.
// Duplicates are dropped; the result is sorted by character codes, so
// "http://localhost:..." comes last.
std::vector<std::string> accessibleUrls(std::uint16_t port,
                                        const std::vector<std::string>& ipv4Addresses);

}  // namespace kel
