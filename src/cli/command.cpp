/*
 * Prints a coloured "error:" prefix and the message on standard error, flushed at once, and
 * returns exit status 1 for the caller to pass on.
 */
#include "cli/command.h"

#include "cli/terminal_output.h"

#include <iostream>
#include <string>

namespace kel::cli {

int fail(std::string_view message) {
  const TerminalOutput terminal;
  std::cerr << terminal.toned("error:", Tone::bad, Stream::err) + " " + std::string(message) + "\n"
            << std::flush;
  return 1;
}

int fail(const std::exception& error) {
  return fail(std::string_view(error.what()));
}

}  // namespace kel::cli
