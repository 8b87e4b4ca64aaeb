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

}  // namespace

void consoleLine(std::string_view line) {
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
