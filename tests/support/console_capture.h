// Captures the console lines of the thread that makes it, and of the work
// and the threads that inherit its console, for the lifetime of the object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/console.h"

namespace kel::test {

class ConsoleCapture {
 public:
  ConsoleCapture()
      : using_([lines = lines_](std::string_view line) { lines->emplace_back(line); }) {}
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  const std::vector<std::string>& lines() const { return *lines_; }
  void clear() { lines_->clear(); }

 private:
  // Shared with the sink: a thread that inherited it may outlive the capture.
  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
  UsingConsole using_;  // after the lines it fills
};

}  // namespace kel::test
