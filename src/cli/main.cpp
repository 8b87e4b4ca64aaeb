// kel: the workbench's builder and server on the command line.
#include "base/version.h"
#include "cli/command.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::cli {
namespace {

// Declared ahead because kHelpCommand, defined next, refers to it.
int help(int argc, char** argv);

// The synopsis needs two or more spaces between its columns, because columnsOf splits there.
constexpr Command kHelpCommand{"help", "help [COMMAND]                   explain a command",
                               "usage: kel help [COMMAND]\n", help};

// The commands in the order the usage text lists them.
const Command* const kCommands[] = {&kBuildCommand,   &kComposeCommand, &kDevCommand,
                                    &kExplainCommand, &kServeCommand,   &kCacheCommand,
                                    &kHelpCommand};

// Exact match on the name, in table order; nullptr when no command has it.
const Command* find(std::string_view name) {
  for (const Command* command : kCommands) {
    if (command->name == name) return command;
  }
  return nullptr;
}

// A synopsis is its arguments, two or more spaces, and what it does; the
// usage text lines the second column up, however long the first grows.
std::pair<std::string_view, std::string_view> columnsOf(std::string_view synopsis) {
  // "help [COMMAND]   explain a command" splits into "help [COMMAND]" and "explain a command".
  // With no gap, the whole synopsis is the left column and the right is empty, so the line gets no
  // padding.
  const auto gap = synopsis.find("  ");
  if (gap == std::string_view::npos) return {synopsis, {}};
  const auto what = synopsis.find_first_not_of(' ', gap);
  return {synopsis.substr(0, gap), what == std::string_view::npos ? "" : synopsis.substr(what)};
}

std::string usage() {
  std::vector<std::pair<std::string_view, std::string_view>> rows;
  for (const Command* command : kCommands) rows.push_back(columnsOf(command->synopsis));
  const std::pair<std::string_view, std::string_view> options[] = {
      {"--help, -h", "this text; after a command, the command's help"},
      {"--version", "print the name and the version, as \"kel 1.2.3\""},
  };
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  for (const auto& row : options) width = std::max(width, row.first.size());
  auto line = [width](std::string_view left, std::string_view right) {
    std::string text = "  " + std::string(left);
    // Right columns start two spaces past the longest left column, counted in bytes: with a width
    // of 14, a 4-byte left gets 12 spaces.
    if (!right.empty()) text += std::string(width - left.size() + 2, ' ') + std::string(right);
    return text + '\n';
  };
  std::string text = "usage: kel <command> [arguments]\n       kel --version\n\nCommands:\n";
  for (const auto& [left, right] : rows) text += line(left, right);
  text += "\nOptions:\n";
  for (const auto& [left, right] : options) text += line(left, right);
  return text;
}

int help(int argc, char** argv) {
  // argv here starts at "help", so argv[1] names the command. An unknown name, no name or "help"
  // itself prints the general usage, with status 0 each time.
  const Command* command = argc > 1 ? find(argv[1]) : nullptr;
  if (command != nullptr && command != &kHelpCommand) {
    std::cout << command->help;
  } else {
    std::cout << usage();
  }
  return 0;
}

}  // namespace
}  // namespace kel::cli

int main(int argc, char** argv) {
  using namespace kel::cli;
  // With no arguments at all, the usage goes to standard error with status 2.
  if (argc < 2) {
    std::cerr << usage();
    return 2;
  }
  const std::string_view name = argv[1];
  // The arguments are shifted as if the help flag were "help", so "kel --help build" shows build's
  // help.
  if (isHelpFlag(name)) return help(argc - 1, argv + 1);
  if (name == "--version") {
    std::cout << "kel " << kel::kVersion << '\n';
    return 0;
  }
  // The command receives argv starting at its own name.
  if (const Command* command = find(name)) return command->run(argc - 1, argv + 1);
  std::cerr << "kel: unknown command '" << name << "'\n\n" << usage();
  return 2;
}
