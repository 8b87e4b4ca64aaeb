#include "base/console.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace kel {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}

FILE*& defaultStream() {
  static FILE* stream = stdout;
  return stream;
}

ConsoleSink& currentSink() {
  static ConsoleSink sink;
  return sink;
}

thread_local std::vector<std::string>* recording = nullptr;
thread_local bool passOnRecorded = true;

}  // namespace

ConsoleRecording::ConsoleRecording(std::vector<std::string>& lines, bool passOn)
    : previousLines_(std::exchange(recording, &lines)),
      previousPassOn_(std::exchange(passOnRecorded, passOn)) {}

ConsoleRecording::~ConsoleRecording() {
  recording = previousLines_;
  passOnRecorded = previousPassOn_;
}

void consoleLine(std::string_view line) {
  if (recording != nullptr) {
    recording->emplace_back(line);
    if (!passOnRecorded) return;
  }
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (currentSink()) {
    currentSink()(line);
    return;
  }
  FILE* stream = defaultStream();
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

ConsoleSink setConsoleSink(ConsoleSink sink) {
  std::lock_guard<std::mutex> lock(sinkMutex());
  return std::exchange(currentSink(), std::move(sink));
}

void useStderrForConsole() {
  std::lock_guard<std::mutex> lock(sinkMutex());
  defaultStream() = stderr;
}

}  // namespace kel
