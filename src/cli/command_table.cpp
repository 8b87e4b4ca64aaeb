/*
 * Holds kel's command table, with a help command defined here next to the commands of the other
 * files, and turns a command line into one of them. runKel first handles the top-level forms: no
 * arguments, --help or -h, --version, and any other word that starts with a dash. Any other first
 * word is looked up as a command name. runCommand then answers a help request, or parses the rest
 * against the command's own table. Only after a clean parse does it call the command's run
 * function. Usage errors from here go to standard error, and parse failures return 2.
 */
#include "cli/command_table.h"

#include "base/path_text.h"
#include "base/user_folders.h"
#include "base/version.h"
#include "cli/arguments.h"
#include "cli/suggestion.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace kel::cli {
namespace {

// Declared ahead because kHelpCommand below needs its address. It is defined further down, after
// find and unknownCommand.
int help(const Arguments& arguments);

// COMMAND is optional, so a bare `kel help` prints the program's list of commands instead.
constexpr Positional kHelpPositionals[] = {{"COMMAND", true}};
constexpr ExitStatus kHelpStatuses[] = {{0, "the help was printed"}};
const Command kHelpCommand{
    .name = "help",
    .summary = "show the help of COMMAND, or this list",
    .positionals = kHelpPositionals,
    .description =
        "Prints the help of COMMAND on standard output: what it does, its options "
        "and its exit statuses. Without COMMAND, prints the list of commands.",
    .exitStatuses = kHelpStatuses,
    .run = help,
};

// The order here is the order the help lists the commands in. find walks it from the start, so the
// first command with a matching name wins.
const Command* const kCommands[] = {&kBuildCommand,   &kCacheCommand, &kCheckCommand,
                                    &kComposeCommand, &kDevCommand,   &kExplainCommand,
                                    &kNewCommand,     &kServeCommand, &kHelpCommand};

// These are the only top-level options; an unknown option is matched against their names for a
// suggestion.
const Option kOptions[] = {
    {"--help -h", "", "show this help; after a command, the command's help"},
    {"--version", "", "print the name and the version, as \"kel 1.2.3\""},
};

const ExitStatus kExitStatuses[] = {
    {0, "success; for serve and dev, a stop by Ctrl-C or SIGTERM"},
    {1,
     "an error, reported as \"error: ...\" on standard error: a file that cannot be read or "
     "is not valid JSON (with its file, line and column), an input that is no folder, a port "
     "that cannot be bound, a JSON Pointer that names nothing"},
    kUsageErrorStatus,
    {130, "dev stopped by a second Ctrl-C before a running build ended"},
};

constexpr std::string_view kUsages[] = {"<command> [arguments]", "--version"};

const Program kKel{
    .name = "kel",
    .usages = kUsages,
    .description =
        "Builds, watches and serves game-system content packs. An input folder holds one "
        "folder of JSON source files per game system; kel composes each into one system "
        "document by deep merge, writes a catalogue of all systems and of each system's "
        "resources, and stores every document as pretty JSON and as a gzip package (.kel). It "
        "rebuilds on every change, serves the output over HTTP on port 9090 and announces "
        "itself on the local network (UDP port 49090), so that a client app finds it.",
    .commands = kCommands,
    .options = kOptions,
    .exitStatuses = kExitStatuses,
};

// Names in table order, both for "did you mean" suggestions and for the list in the
// missing-command error.
std::vector<std::string_view> commandNames() {
  std::vector<std::string_view> names;
  for (const Command* command : kCommands) names.push_back(command->name);
  return names;
}

const Command* find(std::string_view name) {
  for (const Command* command : kCommands) {
    if (command->name == name) return command;
  }
  return nullptr;
}

int unknownCommand(std::string_view name) {
  return usageError(
      "", "unknown command '" + std::string(name) + "'" + didYouMean(name, commandNames()),
      std::cerr);
}

// Without a positional it prints kel's own help. A name that matches no command is a usage error
// with a suggestion, not empty help.
int help(const Arguments& arguments) {
  const auto name = arguments.positional(0);
  if (!name) {
    std::cout << helpText(kKel);
    return 0;
  }
  const Command* command = find(*name);
  if (command == nullptr) return unknownCommand(*name);
  std::cout << helpText(*command, "kel");
  return 0;
}

// The XDG rules say a relative path is to be ignored; a user who set one
// meant something by it, so it is ignored aloud.
void noticeRelativeCacheHome() {
  const char* set = std::getenv("XDG_CACHE_HOME");
  if (set == nullptr || set[0] == '\0' || set[0] == '/') return;
  std::string line =
      "kel: XDG_CACHE_HOME is not an absolute path ('" + std::string(set) + "'), so it is ignored";
  if (const auto cache = xdgBaseFolder("XDG_CACHE_HOME", ".cache"))
    line += "; build states are kept in " + utf8Path(*cache / "kel");
  std::cerr << line << std::endl;
}

// The help request is checked before parsing, so it is answered even when the other arguments
// would fail the command's checks. parseArguments writes its own message, so here only 2 is
// returned.
int runCommand(const Command& command, std::span<char* const> args) {
  if (asksForHelp(args)) {
    std::cout << helpText(command, "kel");
    return 0;
  }
  const auto arguments = parseArguments(command, args, std::cerr);
  if (!arguments) return 2;
  // The warning comes only for commands marked as using the build cache, and before they run.
  if (command.usesBuildCache) noticeRelativeCacheHome();
  return command.run(*arguments);
}

}  // namespace

const Program& kelProgram() {
  return kKel;
}

int runKel(int argc, char** argv) {
  // Drops argv[0], the program's own name, so args[0] is the first word the user typed.
  const std::span<char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
  if (args.empty())
    return usageError("", "missing command: " + listed(commandNames(), "or"), std::cerr);
  const std::string_view first = args[0];
  // "kel --help build" is "kel help build".
  if (first == "--help" || first == "-h") return runCommand(kHelpCommand, args.subspan(1));
  if (first == "--version") {
    // --version takes nothing after it; "kel --version x" names 'x' as unexpected.
    if (args.size() > 1)
      return usageError("", "unexpected argument '" + std::string(args[1]) + "'", std::cerr);
    std::cout << "kel " << kVersion << '\n';
    return 0;
  }
  if (first.starts_with('-')) {
    // The word is cut at '=', so "--verison=1" is reported as '--verison' and compared with
    // "--help", "-h" and "--version".
    const std::string_view word = first.substr(0, first.find('='));
    std::vector<std::string_view> names;
    for (const Option& option : kOptions) {
      for (const std::string_view name : namesOf(option)) names.push_back(name);
    }
    return usageError("", "unknown option '" + std::string(word) + "'" + didYouMean(word, names),
                      std::cerr);
  }
  const Command* command = find(first);
  if (command == nullptr) return unknownCommand(first);
  return runCommand(*command, args.subspan(1));
}

}  // namespace kel::cli
