// Console lines ("[builder] ...", the server's start and stop). Each thread
// writes to a console of its own choosing: a command routes its lines to
// standard error, a build to the sink its options give, a test to a capture;
// nothing about it is shared by the whole process, so two builds side by side
// never write into each other's console.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

using ConsoleSink = std::function<void(std::string_view line)>;

// Writes one line to the calling thread's console: the sink a UsingConsole
// installed, or else standard output, flushed. Safe to call from any
// thread; lines never interleave.
void consoleLine(std::string_view line);

// A console that writes to standard error: for commands whose standard
// output is data.
ConsoleSink standardErrorConsole();

// Makes `sink` the calling thread's console while it lives; an empty sink
// means standard output. Work the thread submits to a work pool, or hands on
// with withThreadContext, writes there too.
class UsingConsole {
 public:
  explicit UsingConsole(ConsoleSink sink);
  explicit UsingConsole(std::shared_ptr<const ConsoleSink> sink);
  ~UsingConsole();
  UsingConsole(const UsingConsole&) = delete;
  UsingConsole& operator=(const UsingConsole&) = delete;

 private:
  std::shared_ptr<const ConsoleSink> previous_;
};

// The calling thread's console (null: standard output), to hand on to work
// that runs on another thread on its behalf.
std::shared_ptr<const ConsoleSink> currentConsole();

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
