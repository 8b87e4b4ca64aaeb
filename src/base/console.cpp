/*
 * Routes console lines through thread-local state: an installed sink or standard output, plus an
 * optional recording vector. UsingConsole and ConsoleRecording each swap their value in and put
 * the previous one back on destruction, so they must end in reverse order of creation.
 */
#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace kel {
namespace {

// Only keeps lines whole: several threads may write to one console.
std::mutex& lineMutex() {
  static std::mutex mutex;
  return mutex;
}

void writeLine(FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

thread_local std::shared_ptr<const ConsoleSink> console;
thread_local std::vector<std::string>* recording = nullptr;
thread_local bool passOnRecorded = true;

}  // namespace

void consoleLine(std::string_view line) {
  // The recording belongs to this thread alone, so it is filled before the lock is taken.
  if (recording != nullptr) {
    recording->emplace_back(line);
    if (!passOnRecorded) return;
  }
  std::lock_guard<std::mutex> lock(lineMutex());
  // A null pointer and an empty function both fall back to standard output; the lock is held
  // during the sink call, so a sink sees one line at a time.
  if (console && *console) {
    (*console)(line);
  } else {
    writeLine(stdout, line);
  }
}

ConsoleSink standardErrorConsole() {
  return [](std::string_view line) { writeLine(stderr, line); };
}

UsingConsole::UsingConsole(ConsoleSink sink)
    : UsingConsole(std::make_shared<const ConsoleSink>(std::move(sink))) {}

UsingConsole::UsingConsole(std::shared_ptr<const ConsoleSink> sink)
    : previous_(std::exchange(console, std::move(sink))) {}

UsingConsole::~UsingConsole() {
  console = std::move(previous_);
}

std::shared_ptr<const ConsoleSink> currentConsole() {
  return console;
}

// A nested recording replaces the outer one: lines written meanwhile reach only the inner vector.
ConsoleRecording::ConsoleRecording(std::vector<std::string>& lines, bool passOn)
    : previousLines_(std::exchange(recording, &lines)),
      previousPassOn_(std::exchange(passOnRecorded, passOn)) {}

ConsoleRecording::~ConsoleRecording() {
  recording = previousLines_;
  passOnRecorded = previousPassOn_;
}

}  // namespace kel
