// What `kel-devtool --help` prints and its man page is made of. No Qt here:
// the man page is made at build time by a program that does not link it.
#pragma once

#include "cli/help_text.h"

namespace kel {

const cli::Program& devToolProgram();

}  // namespace kel
