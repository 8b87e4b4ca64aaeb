/*
 * Parses and checks the values of options that several commands share, and declares those options'
 * table entries. wholeNumber is the one number parser; parsePort and parseThreadCount give it
 * their ranges. Each ValueCheck turns a parser into a yes/no test paired with a description of
 * what is accepted. serverOptionsFrom and threadCountFrom read parsed Arguments and dereference
 * the parsed values without checking them, so they rely on the values having already passed these
 * checks.
 */
#include "cli/option_values.h"

#include "cli/arguments.h"

#include <arpa/inet.h>

#include <charconv>
#include <iostream>

namespace kel::cli {
namespace {

template <typename Number>
std::optional<Number> wholeNumber(std::string_view text, Number lowest, Number highest) {
  Number value = 0;
  // Only digits are accepted, and the whole text must be used. "80x" stops before the 'x', "-1" is
  // invalid for an unsigned type, and "70000" passes parsing but is above 65535 for a port.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < lowest ||
      value > highest)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<unsigned short> parsePort(std::string_view text) {
  const auto port = wholeNumber<unsigned>(text, 0, 65535);
  if (!port) return std::nullopt;
  // The range check above keeps this narrowing exact.
  return static_cast<unsigned short>(*port);
}

bool isIpv4Address(std::string_view text) {
  in_addr parsed{};
  // inet_pton needs a NUL-terminated string, hence the copy. It returns 1 only for a valid dotted
  // IPv4 address.
  return inet_pton(AF_INET, std::string(text).c_str(), &parsed) == 1;
}

std::optional<unsigned> parseThreadCount(std::string_view text) {
  // 0 is refused here because threadCountFrom uses 0 to mean "no -j given".
  return wholeNumber<unsigned>(text, 1, 1024);
}

// The lambda reduces the optional port to whether one was parsed.
const ValueCheck kPortValue{[](std::string_view text) { return parsePort(text).has_value(); },
                            "a number from 0 to 65535"};
const ValueCheck kIpv4Value{isIpv4Address, "an IPv4 address"};
const ValueCheck kThreadCountValue{
    [](std::string_view text) { return parseThreadCount(text).has_value(); },
    "a number of threads from 1 to 1024"};

const Option kThreadsOption{"-j", "N",
                            "build on N threads in all, the one that runs the build counted "
                            "(default: one per core)",
                            &kThreadCountValue};
const Option kPortOption{"--port", "PORT", "TCP port to serve (default 9090; 0: any free port)",
                         &kPortValue};
const Option kBindOption{"--bind", "ADDRESS",
                         "IPv4 address to listen on (default 0.0.0.0, every interface; "
                         "127.0.0.1 keeps the server on this machine, unannounced)",
                         &kIpv4Value};
const Option kAnnounceToOption{
    "--announce-to", "ADDRESS",
    "where announcements go (default 255.255.255.255), also from a server on loopback",
    &kIpv4Value};
// An empty value name and no ValueCheck: the option takes no value.
const Option kNoAnnounceOption{"--no-announce", "", "send no announcements"};

std::optional<LocalServerOptions> serverOptionsFrom(const Arguments& arguments,
                                                    std::string_view command,
                                                    LocalServerOptions options) {
  if (const auto port = arguments.value("--port")) options.port = *parsePort(*port);
  if (const auto address = arguments.value("--bind")) options.bindAddress = *address;
  const auto announceTo = arguments.value("--announce-to");
  // Giving both options is rejected after the message is written, and the caller exits; serve's
  // run returns 2.
  if (announceTo && arguments.has("--no-announce")) {
    usageError(command, "--announce-to and --no-announce exclude each other", std::cerr);
    return std::nullopt;
  }
  if (announceTo) options.announceAddress = *announceTo;
  // --no-announce overrides any announce address that the defaults in `options` carried.
  if (arguments.has("--no-announce")) options.announceAddress = "";
  return options;
}

unsigned threadCountFrom(const Arguments& arguments) {
  const auto count = arguments.value("-j");
  // value() throws if the count fails its range, so -j must have passed kThreadCountValue first.
  return count ? parseThreadCount(*count).value() : 0;
}

}  // namespace kel::cli
