// Captures the builder's console lines for the lifetime of the object.
#pragma once

#include <string>
#include <vector>

#include "base/console.h"

namespace kel::test {

class ConsoleCapture {
 public:
  ConsoleCapture() {
    previous_ = setConsoleSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~ConsoleCapture() { setConsoleSink(previous_); }
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
  ConsoleSink previous_;
};

}  // namespace kel::test
