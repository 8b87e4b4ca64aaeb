// Console lines of the builder ("[builder] ..."). One sink for the whole
// process, so that a CLI can route them to stderr and tests can capture them.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

using ConsoleSink = std::function<void(std::string_view line)>;

// Writes one line through the current sink (default: stdout, flushed).
// Safe to call from any thread; lines never interleave.
void consoleLine(std::string_view line);

// Replaces the sink and returns the previous one. An empty sink restores stdout.
ConsoleSink setConsoleSink(ConsoleSink sink);

// Writes to stderr instead of stdout (for commands whose stdout is data).
void useStderrForConsole();

// While it lives, keeps a copy of every line written from this thread, so
// that a step's lines can be written again when the step's result is reused
// instead of redone. With `passOn` false the lines go nowhere else: for
// redoing a step whose lines were already written.
class ConsoleRecording {
 public:
  explicit ConsoleRecording(std::vector<std::string>& lines, bool passOn = true);
  ~ConsoleRecording();
  ConsoleRecording(const ConsoleRecording&) = delete;
  ConsoleRecording& operator=(const ConsoleRecording&) = delete;

 private:
  std::vector<std::string>* previousLines_;
  bool previousPassOn_;
};

}  // namespace kel
