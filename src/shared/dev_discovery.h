// The discovery announcement: the datagram by which a running workbench makes
// itself known to client apps on the local network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kel {

// Tells receivers the kind and version of the message.
inline constexpr const char* kDevDiscoverySignature = "kel_dev_tool::announce/v1";

class DevDiscoveryAnnouncement {
 public:
  DevDiscoveryAnnouncement(std::uint16_t port, std::optional<std::string> name, std::int64_t ts);

  // Compact UTF-8 JSON: "sig", "port", "ts" and, only when the host name is
  // known, "name", in this order; no whitespace, no trailing line break. Bytes
  // of the name that are not UTF-8 are written as U+FFFD, so the datagram is
  // always valid UTF-8.
  std::string encode() const;

  std::uint16_t port;               // the announced HTTP port
  std::optional<std::string> name;  // host name, or none when it cannot be read
  std::int64_t ts;                  // milliseconds since the Unix epoch, rounded down
};

}  // namespace kel
