// Enumeration of the machine's network interfaces (platform code).
#pragma once

#include <string>
#include <vector>

namespace kel {

// The IPv4 addresses of all interfaces in dotted-decimal form, in the order
// the operating system enumerates them, unfiltered. Throws std::system_error
// when the interfaces cannot be enumerated.
std::vector<std::string> listInterfaceIpv4Addresses();

}  // namespace kel
