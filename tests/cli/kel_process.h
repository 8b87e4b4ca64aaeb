// A running `kel` whose standard output (and error, unless told otherwise)
// the test reads line by line, as a terminal or a pipe would show them (both
// into one pipe), and which it can interrupt.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kel::test {

class KelProcess {
 public:
  enum class Read { outputAndErrors, outputOnly };

  KelProcess(const std::string& executable, std::vector<std::string> args,
             Read read = Read::outputAndErrors) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    if (read == Read::outputAndErrors)
      posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    args.insert(args.begin(), executable);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int failed =
        posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    out_ = pipeEnds[0];
    if (failed != 0) throw std::runtime_error("spawn");
  }
  ~KelProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  KelProcess(const KelProcess&) = delete;
  KelProcess& operator=(const KelProcess&) = delete;

  // The next line, or "" after `timeout` or at the end of the output.
  std::string readLine(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
        auto line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        seen_ += line + "\n";
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd ready{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) != 1) return "";
      char chunk[4096];
      const auto got = ::read(out_, chunk, sizeof chunk);
      if (got <= 0) return "";
      buffered_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  // Reads lines until one satisfies `wanted` and returns it; "" when none came
  // in time (the commands tested print no empty lines).
  std::string readUntil(const std::function<bool(const std::string&)>& wanted) {
    for (;;) {
      std::string line = readLine();
      if (line.empty() || wanted(line)) return line;
    }
  }

  // Sends the signal and returns the exit status (-1 when killed by one).
  int stop(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Everything read so far, for failure messages.
  const std::string& seen() const { return seen_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::string seen_;
};

}  // namespace kel::test
