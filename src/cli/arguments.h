// Checks of option values that several commands take.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kel::cli {

// A TCP port, 0 to 65535 (0: any free port).
std::optional<unsigned short> parsePort(std::string_view text);

bool isIpv4Address(const std::string& text);

}  // namespace kel::cli
