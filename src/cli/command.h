// One command of `kel`, declared in one table: what it takes (positionals and
// options), what its help says and what runs it. The parser, `kel help NAME`
// and the man page all read the same table, so none of them can say what the
// others do not. Each command lives in a file of its own; command_table.cpp
// lists them.
#pragma once

#include <exception>
#include <span>
#include <string_view>

namespace kel::cli {

class Arguments;

// What an option's value must be, checked before the command runs.
struct ValueCheck {
  bool (*accepts)(std::string_view value);
  // What it needs, for "kel: --port needs a number from 0 to 65535, not 'x'".
  std::string_view needs;
};

struct Option {
  // A long name, a short one or both, separated by a space: "--release",
  // "-j", "--dry-run -n".
  std::string_view names;
  // The value it takes, as the help shows it ("N", "PORT"); empty for a
  // flag. A value of choices, "text|json|github", is checked against them.
  std::string_view value;
  // One sentence or more; the help wraps it.
  std::string_view help;
  const ValueCheck* check = nullptr;
};

struct Positional {
  // "INPUT". Choices, "list|prune", are checked against them.
  std::string_view name;
  bool optional = false;  // only after the required ones
};

struct ExitStatus {
  int code;
  std::string_view meaning;  // wrapped like an option's help
};

struct Command {
  std::string_view name;          // "build"
  std::string_view summary = {};  // its line in the list of commands
  std::span<const Positional> positionals = {};
  // In the order the help lists them; -h and --help come with every command.
  std::span<const Option> options = {};
  // Paragraphs separated by an empty line, wrapped to the width of the help;
  // a paragraph that begins with two spaces (an example) is shown as it is.
  std::string_view description = {};
  // Status 2, wrong arguments, comes with every command.
  std::span<const ExitStatus> exitStatuses = {};
  // Runs the command once its arguments have passed the table's checks.
  // Returns the process exit status.
  int (*run)(const Arguments& arguments) = nullptr;
  // Builds keep their state in the user's cache folder.
  bool usesBuildCache = false;
};

extern const Command kBuildCommand;
extern const Command kCacheCommand;
extern const Command kCheckCommand;
extern const Command kComposeCommand;
extern const Command kDevCommand;
extern const Command kExplainCommand;
extern const Command kNewCommand;
extern const Command kServeCommand;

// Writes "error: " (red on a colour terminal) and the error's own message to
// standard error; returns 1.
int fail(const std::exception& error);
int fail(std::string_view message);

}  // namespace kel::cli
