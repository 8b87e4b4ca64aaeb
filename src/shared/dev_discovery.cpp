#include "shared/dev_discovery.h"

#include <string_view>
#include <utility>

namespace kel {
namespace {

// Escapes only what JSON requires; every other character is written as is.
void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

DevDiscoveryAnnouncement::DevDiscoveryAnnouncement(int port, std::optional<std::string> name,
                                                   std::int64_t ts)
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
    appendJsonString(out, *name);
  }
  out += '}';
  return out;
}

}  // namespace kel
