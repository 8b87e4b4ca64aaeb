#include "shared/dev_discovery.h"

#include "base/json.h"
#include "base/unicode_text.h"

#include <string_view>
#include <utility>

namespace kel {

DevDiscoveryAnnouncement::DevDiscoveryAnnouncement(std::uint16_t port,
                                                   std::optional<std::string> name, std::int64_t ts)
    : port(port), name(std::move(name)), ts(ts) {}

std::string DevDiscoveryAnnouncement::encode() const {
  std::string out = "{\"sig\":";
  appendJsonString(out, kDevDiscoverySignature);
  out += ",\"port\":";
  out += std::to_string(port);
  out += ",\"ts\":";
  out += std::to_string(ts);
  if (name) {
    out += ",\"name\":";
    // Receivers decode the datagram as UTF-8 JSON: a host name in another
    // encoding must not spoil the whole announcement.
    appendJsonString(out, isValidUtf8(*name) ? *name : encodeUtf8(decodeUtf8(*name, false)));
  }
  out += '}';
  return out;
}

}  // namespace kel
