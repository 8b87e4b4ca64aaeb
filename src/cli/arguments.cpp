#include "cli/arguments.h"

#include <arpa/inet.h>

#include <charconv>

namespace kel::cli {

std::optional<unsigned short> parsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535)
    return std::nullopt;
  return static_cast<unsigned short>(value);
}

bool isIpv4Address(const std::string& text) {
  in_addr parsed{};
  return inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace kel::cli
