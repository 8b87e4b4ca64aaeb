// Runs a command line through the shell and keeps its output.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace kel::test {

struct CommandResult {
  int exitCode = -1;
  std::string out;  // standard output, and standard error when merged by the caller
};

inline CommandResult runShell(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> buffer;
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    result.out.append(buffer.data(), n);
  int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// True when `probe` runs and exits 0 (for skipping tests that need a tool).
inline bool haveTool(const std::string& probe) {
  return runShell(probe + " >/dev/null 2>&1").exitCode == 0;
}

}  // namespace kel::test
