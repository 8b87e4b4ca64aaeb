// One command of `kel`: its name, the line it has in the usage text, its help
// and what runs it. Each command lives in a file of its own; main.cpp keeps the
// table of them.
#pragma once

#include <exception>
#include <string_view>

namespace kel::cli {

struct Command {
  std::string_view name;
  std::string_view synopsis;  // "build INPUT TARGET [--release]   build every system ..."
  std::string_view help;      // the whole text of `kel help NAME`
  // argv[0] is the command's name. Returns the process exit status.
  int (*run)(int argc, char** argv);
};

extern const Command kBuildCommand;
extern const Command kCacheCommand;
extern const Command kComposeCommand;
extern const Command kDevCommand;
extern const Command kExplainCommand;
extern const Command kServeCommand;

// True for "--help" and "-h".
bool isHelpFlag(std::string_view arg);
// True when any argument after argv[0] asks for help.
bool asksForHelp(int argc, char** argv);
// Writes the command's help to stderr and returns the usage-error status, 2.
int usageError(const Command& command);
// Writes "error: " and the error's own message to stderr; returns 1.
int fail(const std::exception& error);

}  // namespace kel::cli
