// kel: the workbench's builder and server on the command line.
#include "base/large_pages.h"
#include "cli/command.h"

#include <iostream>
#include <string>
#include <string_view>

namespace kel::cli {
namespace {

int help(int argc, char** argv);

constexpr Command kHelpCommand{"help", "help [COMMAND]                   explain a command",
                               "usage: kel help [COMMAND]\n", help};

// The commands in the order the usage text lists them.
const Command* const kCommands[] = {&kBuildCommand,   &kComposeCommand, &kDevCommand,
                                    &kExplainCommand, &kServeCommand,   &kHelpCommand};

const Command* find(std::string_view name) {
  for (const Command* command : kCommands) {
    if (command->name == name) return command;
  }
  return nullptr;
}

std::string usage() {
  std::string text = "usage: kel <command> [arguments]\n\nCommands:\n";
  for (const Command* command : kCommands) {
    text += "  ";
    text += command->synopsis;
    text += '\n';
  }
  return text;
}

int help(int argc, char** argv) {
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
  kel::preferLargeMemoryPages();
  using namespace kel::cli;
  if (argc < 2) {
    std::cerr << usage();
    return 2;
  }
  const std::string_view name = argv[1];
  if (isHelpFlag(name)) return help(argc - 1, argv + 1);
  if (const Command* command = find(name)) return command->run(argc - 1, argv + 1);
  std::cerr << "kel: unknown command '" << name << "'\n\n" << usage();
  return 2;
}
