// Makes kel-devtool(1) at build time from the help that kel-devtool prints:
//   kel_devtool_man_page TEMPLATE OUTPUT
#include "app/devtool_help.h"
#include "base/version.h"
#include "cli/man_page.h"

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kel_devtool_man_page TEMPLATE OUTPUT\n";
    return 2;
  }
  return kel::cli::writeManPage(kel::devToolProgram(), argv[1], argv[2], kel::kVersion);
}
