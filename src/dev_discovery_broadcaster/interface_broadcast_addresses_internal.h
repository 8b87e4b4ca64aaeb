// The directed broadcast addresses of the machine's networks (platform code).
#pragma once

#include <string>
#include <vector>

namespace kel {

// The IPv4 broadcast address of each interface that is up, is not loopback
// and can broadcast ("192.168.1.255"), without duplicates, in enumeration
// order. An interface address without a broadcast address of its own (none
// configured, a /31 or /32, point-to-point) adds nothing, and no address of
// the machine itself is ever listed. Empty when the interfaces cannot be
// enumerated.
std::vector<std::string> listInterfaceBroadcastAddresses();

}  // namespace kel
