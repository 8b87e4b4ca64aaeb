#include "cli/command.h"

#include <iostream>

namespace kel::cli {

bool isHelpFlag(std::string_view arg) {
  return arg == "--help" || arg == "-h";
}

bool asksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (isHelpFlag(argv[i])) return true;
  }
  return false;
}

int usageError(const Command& command) {
  std::cerr << command.help;
  return 2;
}

int fail(const std::exception& error) {
  std::cerr << "error: " << error.what() << std::endl;
  return 1;
}

}  // namespace kel::cli
