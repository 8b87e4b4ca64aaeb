// The directed broadcast addresses of the machine's networks (platform code).
#pragma once

#include <string>
#include <vector>

namespace kel {

// The IPv4 broadcast address of each interface that is up, is not loopback
// and can broadcast ("192.168.1.255"), without duplicates, in enumeration
// order. Empty when the interfaces cannot be enumerated.
std::vector<std::string> listInterfaceBroadcastAddresses();

}  // namespace kel
