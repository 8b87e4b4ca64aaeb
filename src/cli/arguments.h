// Options and option values that several commands take.
#pragma once

#include "local_server/local_server.h"

#include <optional>
#include <string>
#include <string_view>

namespace kel::cli {

// A TCP port, 0 to 65535 (0: any free port).
std::optional<unsigned short> parsePort(std::string_view text);

bool isIpv4Address(const std::string& text);

// The server options that `kel serve` and `kel dev` share: --port N,
// --bind ADDRESS, --announce-to ADDRESS and --no-announce.
enum class ServerOption {
  notOne,  // argv[i] is none of them
  taken,   // it and its value (i moved past it) went into `options`
  wrong,   // its value is wrong: a line saying so went to standard error
};
ServerOption takeServerOption(int argc, char** argv, int& i, LocalServerOptions& options);

// -j N (or -jN): how many threads a build works on, 1 to 1024. Sets it
// for the process when argv[i] is it; `wrong` after a line saying so.
ServerOption takeThreadsOption(int argc, char** argv, int& i);

}  // namespace kel::cli
