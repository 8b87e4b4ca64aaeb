#include "cli/arguments.h"

#include "base/thread_count.h"

#include <arpa/inet.h>

#include <charconv>
#include <iostream>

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

ServerOption takeServerOption(int argc, char** argv, int& i, LocalServerOptions& options) {
  const std::string_view arg = argv[i];
  const bool hasValue = i + 1 < argc;
  if (arg == "--port" && hasValue) {
    const auto port = parsePort(argv[++i]);
    if (!port) {
      std::cerr << "error: --port needs a number from 0 to 65535\n";
      return ServerOption::wrong;
    }
    options.port = *port;
    return ServerOption::taken;
  }
  if ((arg == "--bind" || arg == "--announce-to") && hasValue) {
    const std::string address = argv[++i];
    if (!isIpv4Address(address)) {
      std::cerr << "error: " << arg << " needs an IPv4 address, not '" << address << "'\n";
      return ServerOption::wrong;
    }
    if (arg == "--bind") {
      options.bindAddress = address;
    } else {
      options.announceAddress = address;
    }
    return ServerOption::taken;
  }
  if (arg == "--no-announce") {
    options.announceAddress = "";
    return ServerOption::taken;
  }
  return ServerOption::notOne;
}

ServerOption takeThreadsOption(int argc, char** argv, int& i) {
  const std::string_view arg = argv[i];
  if (!arg.starts_with("-j")) return ServerOption::notOne;
  std::string_view value = arg.substr(2);
  if (value.empty()) {
    if (i + 1 >= argc)
      value = {};
    else
      value = argv[++i];
  }
  unsigned count = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  if (value.empty() || error != std::errc() || end != value.data() + value.size() || count < 1 ||
      count > 1024) {
    std::cerr << "error: -j needs a number of threads from 1 to 1024\n";
    return ServerOption::wrong;
  }
  setWorkThreadCount(count);
  return ServerOption::taken;
}

}  // namespace kel::cli
