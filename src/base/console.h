// Console lines of the builder ("[builder] ..."). One sink for the whole
// process, so that a CLI can route them to stderr and tests can capture them.
#pragma once

#include <functional>
#include <string_view>

namespace kel {

using ConsoleSink = std::function<void(std::string_view line)>;

// Writes one line through the current sink (default: stdout, flushed).
// Safe to call from any thread; lines never interleave.
void consoleLine(std::string_view line);

// Replaces the sink and returns the previous one. An empty sink restores stdout.
ConsoleSink setConsoleSink(ConsoleSink sink);

// Writes to stderr instead of stdout (for commands whose stdout is data).
void useStderrForConsole();

}  // namespace kel
