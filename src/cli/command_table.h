// kel's commands in the order its help lists them, and the dispatch from the
// command line to one of them.
#pragma once

#include "cli/help_text.h"

namespace kel::cli {

// kel itself: its commands, top-level options and exit statuses.
const Program& kelProgram();

// The whole command line of `kel`; returns the process exit status.
int runKel(int argc, char** argv);

}  // namespace kel::cli
