// The help texts of a program and its commands, made from their tables: what
// `kel --help`, `kel help NAME` and `kel-devtool --help` print, and what the
// man pages are made of.
#pragma once

#include "cli/command.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel::cli {

// A program as its top-level help shows it: `kel --help`, `kel-devtool --help`.
struct Program {
  std::string_view name;  // "kel"
  // What follows the name on each usage line: "<command> [arguments]".
  std::span<const std::string_view> usages = {};
  std::string_view description = {};
  std::span<const Command* const> commands = {};  // in the order the help lists them
  std::span<const Option> options = {};
  std::span<const ExitStatus> exitStatuses = {};
};

// -h/--help, which every command takes.
extern const Option kHelpOption;
// Status 2, which every command can end with.
extern const ExitStatus kUsageErrorStatus;

// The command's options with -h/--help last; its exit statuses with 2 in order.
std::vector<Option> optionsOf(const Command& command);
std::vector<ExitStatus> exitStatusesOf(const Command& command);

// The names of an option, one by one: "--dry-run -n" gives "--dry-run", "-n".
std::vector<std::string_view> namesOf(const Option& option);

// "build INPUT TARGET", "dev INPUT [TARGET]": the command's name and positionals.
std::string commandLine(const Command& command);
// "build INPUT TARGET [--release] [-j N]": the command's usage line after
// the program's name.
std::string usageOf(const Command& command);
// "--dry-run, -n", "-j N": an option as the list of options shows it.
std::string optionLabel(const Option& option);

// "text, json or github" with the conjunction "or".
std::string listed(const std::vector<std::string_view>& words, std::string_view conjunction);

// `kel help NAME`: usage line, description, options, exit statuses.
// `program` is what runs the command: "kel" for "usage: kel build ...".
std::string helpText(const Command& command, std::string_view program);
// `kel --help`: usage, description, the commands with their summaries (and
// where their help is), options and exit statuses.
std::string helpText(const Program& program);

}  // namespace kel::cli
