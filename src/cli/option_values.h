// Options and option values that several commands take: their table entries,
// the checks of their values and what the values become.
#pragma once

#include "cli/command.h"
#include "local_server/local_server.h"

#include <optional>
#include <string>
#include <string_view>

namespace kel::cli {

class Arguments;

// A TCP port, 0 to 65535 (0: any free port).
std::optional<unsigned short> parsePort(std::string_view text);
bool isIpv4Address(std::string_view text);
// A number of build threads, 1 to 1024.
std::optional<unsigned> parseThreadCount(std::string_view text);

extern const ValueCheck kPortValue;
extern const ValueCheck kIpv4Value;
extern const ValueCheck kThreadCountValue;

// -j N: how many threads a build works on.
extern const Option kThreadsOption;
// What `kel serve` and `kel dev` share: --port, --bind, --announce-to and
// --no-announce.
extern const Option kPortOption;
extern const Option kBindOption;
extern const Option kAnnounceToOption;
extern const Option kNoAnnounceOption;

// The server options given, over `options`; a usage error when both
// --announce-to and --no-announce are (nothing, after it was written).
std::optional<LocalServerOptions> serverOptionsFrom(const Arguments& arguments,
                                                    std::string_view command,
                                                    LocalServerOptions options = {});

// The thread count -j gave; 0 (one per hardware thread) without -j.
unsigned threadCountFrom(const Arguments& arguments);

}  // namespace kel::cli
