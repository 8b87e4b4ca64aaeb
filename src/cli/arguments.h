// A command's arguments, parsed by its table: "--opt=value" and "--opt value",
// "-jN" and "-j N", "--" before positionals that begin with "-". Whatever the
// table does not allow is a usage error: two lines on standard error, the
// wrong word (with the nearest right one when it is close) and where the help
// is, and exit status 2.
#pragma once

#include "cli/command.h"

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::cli {

class Arguments {
 public:
  // Whether the option was given; `name` is any of its names.
  bool has(std::string_view name) const;
  // Its value, the last one when it was given more than once.
  std::optional<std::string> value(std::string_view name) const;
  // The positionals in the table's order; absent optional ones are missing
  // from the end.
  const std::vector<std::string>& positionals() const { return positionals_; }
  std::optional<std::string> positional(std::size_t index) const;

 private:
  friend std::optional<Arguments> parseArguments(const Command&, std::span<char* const>,
                                                 std::ostream&);
  explicit Arguments(const Command& command) : command_(&command) {}
  const Option& optionNamed(std::string_view name) const;

  const Command* command_;
  std::vector<std::pair<const Option*, std::string>> given_;  // in command-line order
  std::vector<std::string> positionals_;
};

// Parses what follows the command's name. Nothing, after the usage error has
// been written to `errors`.
std::optional<Arguments> parseArguments(const Command& command, std::span<char* const> args,
                                        std::ostream& errors);

// True when an argument before "--" is -h or --help.
bool asksForHelp(std::span<char* const> args);

// Writes "kel: WHAT" and "Run 'kel help COMMAND'." to `errors` and returns the
// usage-error status, 2. An empty command name points at `kel help`.
int usageError(std::string_view command, std::string_view what, std::ostream& errors);

}  // namespace kel::cli
