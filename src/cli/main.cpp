// kel: the workbench's builder and server on the command line.
#include "cli/command_table.h"

int main(int argc, char** argv) {
  return kel::cli::runKel(argc, argv);
}
