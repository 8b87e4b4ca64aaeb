// One run of `kel` to its end, as a script or a terminal sees it: standard
// output and standard error apart (two pipes), or both on one
// pseudo-terminal; with some variables of the environment set or removed.
// A run that takes longer than a minute is killed and reported as such.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace kel::test {

struct KelRun {
  int exitCode = -1;  // -1: killed, by a signal or the time limit
  std::string out;    // standard output; on a terminal, everything shown
  std::string err;    // standard error (empty on a terminal)
};

enum class KelOn { pipes, terminal };

// `environment` sets a variable to a value, or removes it (nullopt).
inline KelRun runKel(const std::string& executable, std::vector<std::string> args,
                     const std::map<std::string, std::optional<std::string>>& environment = {},
                     KelOn on = KelOn::pipes) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (environment.count(text.substr(0, text.find('='))) == 0) variables.push_back(text);
  }
  for (const auto& [name, value] : environment) {
    if (value) variables.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  args.insert(args.begin(), executable);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Where the child writes (its ends) and where the test reads (ours).
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  if (on == KelOn::terminal) {
    out[0] = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (out[0] < 0 || ::grantpt(out[0]) != 0 || ::unlockpt(out[0]) != 0)
      throw std::runtime_error("no pseudo-terminal");
    out[1] = ::open(::ptsname(out[0]), O_RDWR | O_NOCTTY);
  } else if (::pipe(out) != 0 || ::pipe(err) != 0) {
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, on == KelOn::terminal ? out[1] : err[1],
                                   STDERR_FILENO);
  pid_t pid = -1;
  const int failed =
      posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (err[1] >= 0) ::close(err[1]);
  if (failed != 0) throw std::runtime_error("spawn " + executable);

  KelRun run;
  std::vector<pollfd> open = {{out[0], POLLIN, 0}};
  if (err[0] >= 0) open.push_back({err[0], POLLIN, 0});
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool killed = false;
  while (!open.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 ||
        ::poll(open.data(), open.size(), static_cast<int>(left.count())) <= 0) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
    for (auto it = open.begin(); it != open.end();) {
      if (it->revents == 0) {
        ++it;
        continue;
      }
      char chunk[4096];
      const ssize_t got = ::read(it->fd, chunk, sizeof chunk);
      // A terminal whose last writer has gone answers EIO.
      if (got <= 0) {
        it = open.erase(it);
        continue;
      }
      (it->fd == out[0] ? run.out : run.err).append(chunk, static_cast<std::size_t>(got));
      it->revents = 0;
      ++it;
    }
  }
  ::close(out[0]);
  if (err[0] >= 0) ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  run.exitCode = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kel::test
