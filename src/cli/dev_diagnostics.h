// What `kel dev` adds under a failed build's error line: every problem of
// the whole input, as `kel check` shows them in text form.
#pragma once

#include "cli/terminal_output.h"

#include <filesystem>

namespace kel::cli {

// Checks `input` as a build into `target` reads it (the target left out when
// it lies inside) and writes the diagnostics on standard output; nothing
// when there are none. Reads on `threads` threads (0: one per hardware thread).
void showInputDiagnostics(TerminalOutput& terminal, const std::filesystem::path& input,
                          const std::filesystem::path& target, unsigned threads);

}  // namespace kel::cli
