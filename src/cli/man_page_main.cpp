// Makes kel(1) at build time from the help that kel prints:
//   kel_man_page TEMPLATE OUTPUT
#include "base/version.h"
#include "cli/command_table.h"
#include "cli/man_page.h"

#include <iostream>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kel_man_page TEMPLATE OUTPUT\n";
    return 2;
  }
  return kel::cli::writeManPage(kel::cli::kelProgram(), argv[1], argv[2], kel::kVersion);
}
