// `kel dev INPUT [TARGET]`: the author's loop in a terminal. Builds once,
// then serves and announces TARGET, and rebuilds after every burst of
// changes below INPUT, one line per build, until interrupted.
#include "cli/command.h"

#include "base/console.h"
#include "base/path_text.h"
#include "base/thread_context.h"
#include "cli/arguments.h"
#include "cli/build_summary.h"
#include "cli/dev_diagnostics.h"
#include "cli/folder_checks.h"
#include "cli/option_values.h"
#include "cli/stop_signals.h"
#include "cli/terminal_output.h"
#include "dev_loop/dev_output_folder.h"
#include "dev_loop/dev_session.h"
#include "dev_loop/progress_gate.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kel::cli {
namespace {

namespace fs = std::filesystem;

constexpr Positional kPositionals[] = {{"INPUT"}, {"TARGET", true}};

const Option kOptions[] = {
    kPortOption,
    kBindOption,
    {"--no-serve", "", "build and watch only: no server, no announcements"},
    kAnnounceToOption,
    {"--no-announce", "", "serve, but send no announcements"},
    {"--verbose", "", "also show the builder's \"[builder]\" lines"},
    kThreadsOption,
};

constexpr char kDescription[] =
    "The author's loop in a terminal, as the workbench window runs it: builds\n"
    "INPUT into TARGET once, then watches INPUT and rebuilds after every burst of\n"
    "changes below it (a save, a checkout), redoing only what changed; while\n"
    "changes keep coming, it still rebuilds at least every 300 ms. Once the\n"
    "first build has ended, it serves TARGET over HTTP and announces it on the\n"
    "network, so the client app finds it, as `kel serve` does.\n"
    "\n"
    "TARGET defaults to the workbench's dev output folder (dev_output in its\n"
    "application-data folder); the folder in use is printed at the start. TARGET\n"
    "may lie inside INPUT (its own files are never taken for changes), but may\n"
    "not be INPUT itself.\n"
    "\n"
    "After each build one line tells when it ended, what changed, what was\n"
    "rebuilt and how long it took, for example:\n"
    "\n"
    "  14:03:27 rebuilt in 84 ms — changed: 1 resource, 1 part file — rebuilt: ...\n"
    "\n"
    "A failing build prints its error (file:line:column: ...) on standard error\n"
    "and waits for the next change; saving the fix rebuilds. A build that fails\n"
    "on a file that changed while it ran (an editor still saving it) prints\n"
    "nothing: another build, once the writing settles, takes its place. On a\n"
    "terminal, a build that takes longer than half a second shows its progress\n"
    "on one line of standard error, erased when it ends, and results are\n"
    "coloured; otherwise lines are plain. Another build into TARGET (a second\n"
    "`kel dev`, the window, `kel build`) is waited for, with a line on standard\n"
    "error that says so.\n"
    "\n"
    "Ctrl-C or SIGTERM stops watching, stops a running build at its next file\n"
    "(or its wait for another build), stops the server and exits; every file is\n"
    "written whole, so nothing is left torn. A second Ctrl-C quits at once.";

constexpr ExitStatus kExitStatuses[] = {
    {0, "stopped by Ctrl-C or SIGTERM"},
    {1,
     "\"error: ...\" on standard error: INPUT is no folder, TARGET is INPUT itself or cannot "
     "be made, or the port cannot be bound"},
    {130, "quit by a second Ctrl-C before a running build stopped"},
};

struct DevArguments {
  fs::path input;
  std::optional<fs::path> target;
  LocalServerOptions server;
  bool serve = true;
  bool verbose = false;
  unsigned threads = 0;  // 0: one per hardware thread
};

// The arguments as the loop takes them; nothing after a usage error.
std::optional<DevArguments> devArguments(const Arguments& given) {
  DevArguments arguments;
  arguments.input = pathFromUtf8(given.positional(0).value());
  if (const auto target = given.positional(1)) arguments.target = pathFromUtf8(*target);
  const auto server = serverOptionsFrom(given, kDevCommand.name);
  if (!server) return std::nullopt;
  arguments.server = *server;
  arguments.serve = !given.has("--no-serve");
  arguments.verbose = given.has("--verbose");
  arguments.threads = threadCountFrom(given);
  return arguments;
}

// The builder's plain "[builder]" lines only when asked for; its warnings,
// errors and every other console line always.
ConsoleSink consoleTo(TerminalOutput& terminal, bool verbose) {
  return [&terminal, verbose](std::string_view line) {
    const bool chatter = line.starts_with("[builder] ");
    if (verbose || !chatter) terminal.line(line, streamOfConsoleLine(line));
  };
}

DevLoopReports reportsTo(TerminalOutput& terminal, const fs::path& input, const fs::path& target,
                         unsigned threads) {
  DevLoopReports reports;
  // Builds run one at a time, so the gate belongs to the running build.
  auto gate = std::make_shared<ProgressGate>();
  auto gateMutex = std::make_shared<std::mutex>();
  reports.onBuildStarted = [gate, gateMutex] {
    std::lock_guard lock(*gateMutex);
    *gate = ProgressGate();
  };
  reports.onProgress = [&terminal, gate, gateMutex](const BuildProgress& progress) {
    std::lock_guard lock(*gateMutex);
    if (gate->open()) terminal.status(progressText(progress), Stream::err);
  };
  reports.onBuildFinished = [&terminal, input, target, threads](const DevBuildOutcome& outcome) {
    terminal.clearStatus();
    // It read a file while it was being written; the build after it tells.
    if (outcome.superseded) return;
    const std::string when = terminal.toned(timeOfDay(), Tone::dim, Stream::out) + " ";
    if (outcome.cancelled) {
      terminal.line(when + "build stopped");
      return;
    }
    if (outcome.succeeded()) {
      terminal.line(when + terminal.toned(buildSummary(*outcome.report, outcome.elapsed),
                                          Tone::good, Stream::out));
      return;
    }
    terminal.line(terminal.toned("error:", Tone::bad, Stream::err) + " " + outcome.errorMessage,
                  Stream::err);
    showInputDiagnostics(terminal, input, target, threads);
    terminal.line(when + terminal.toned("build failed", Tone::bad, Stream::out) +
                  " — waiting for changes");
  };
  reports.onWatchProblem = [&terminal](const std::string& line) {
    terminal.line(line, Stream::err);
  };
  return reports;
}

int run(const Arguments& given) {
  auto arguments = devArguments(given);
  if (!arguments) return 2;
  if (const auto why = whyNotAFolder(arguments->input)) return fail(*why);

  TerminalOutput terminal;
  fs::path target;
  try {
    if (arguments->target) {
      target = *arguments->target;
      fs::create_directories(target);
    } else {
      target = devOutputFolderIn(workbenchApplicationSupportDirectory());
    }
  } catch (const std::exception& failure) {
    return fail(failure);
  }
  // Builds would write among the sources they read, and every build would
  // look like a change of them. A folder inside INPUT is fine: it is left out.
  if (const auto why = whyTargetIsNotAllowed(arguments->input, target)) return fail(*why);
  terminal.line("Output folder: " + utf8Path(target));

  // A client that goes away in the middle of an answer costs its own
  // connection only: the server's threads never raise SIGPIPE, and ignoring
  // it keeps any other write to a closed peer from ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread exists, so that Ctrl-C reaches this thread only.
  const StopSignals stopSignals;
  // This thread's lines, those of the builds and those of every thread the
  // session starts.
  const ConsoleSink lines = consoleTo(terminal, arguments->verbose);
  const UsingConsole console(lines);

  std::shared_ptr<LocalServer> server;
  if (arguments->serve) {
    server = makeDevServer(arguments->server, [&terminal](const std::string& line) {
      terminal.line(line, Stream::err);
    });
  }

  DevSessionSettings settings;
  settings.loop.input = arguments->input;
  settings.loop.target = target;
  // "another build into ... is running; waiting for it to finish", among
  // others: above the progress line, not through it.
  settings.loop.buildOptions.onNotice = [&terminal](const std::string& line) {
    terminal.line(line, Stream::err);
  };
  settings.loop.buildOptions.console = lines;
  settings.threads = arguments->threads;
  settings.server = server;
  DevSessionReports reports;
  reports.loop = reportsTo(terminal, arguments->input, target, arguments->threads);
  std::unique_ptr<DevSession> session;
  try {
    session = std::make_unique<DevSession>(std::move(settings), std::move(reports));
  } catch (const std::exception& failure) {
    return fail(failure);
  }

  // A server that cannot start (the port is taken) ends the command, from
  // this thread.
  std::mutex serverFailureMutex;
  std::optional<std::string> serverFailure;
  std::optional<ServerCallbacks> serve;
  if (server) {
    serve = ServerCallbacks{[&terminal](std::vector<std::string> urls) {
                              for (const auto& url : urls) terminal.line("Serving at " + url);
                            },
                            [&](const std::exception& failure) {
                              std::lock_guard lock(serverFailureMutex);
                              serverFailure = failure.what();
                            }};
  }
  terminal.line("Watching " + utf8Path(arguments->input) + " for changes — Ctrl-C to stop");
  // The server starts once the first build has ended, so that a client that
  // finds it at once finds the files that build makes.
  session->start(std::move(serve));

  const auto failedToServe = [&] {
    std::lock_guard lock(serverFailureMutex);
    return serverFailure;
  };
  while (!stopSignals.waitFor(std::chrono::milliseconds(100))) {
    if (const auto failure = failedToServe()) {
      session->stop();
      std::cerr << "error: " << *failure << std::endl;
      return 1;
    }
  }
  if (session->building()) {
    terminal.line("Stopping the running build at its next file (Ctrl-C again to quit at once)...",
                  Stream::err);
  }
  std::atomic<bool> stopped = false;
  std::thread stopper(withThreadContext([&] {
    session->stop();
    stopped = true;
  }));
  while (!stopped) {
    if (stopSignals.waitFor(std::chrono::milliseconds(100))) {
      // Every output file is written whole and renamed into place, so
      // quitting mid-build leaves the previous files or the new ones.
      terminal.clearStatus();
      std::_Exit(130);
    }
  }
  stopper.join();
  session->stopServerNow();
  return 0;
}

}  // namespace

const Command kDevCommand{
    .name = "dev",
    .summary = "build, watch, rebuild and serve until Ctrl-C",
    .positionals = kPositionals,
    .options = kOptions,
    .description = kDescription,
    .exitStatuses = kExitStatuses,
    .run = run,
    .usesBuildCache = true,
};

}  // namespace kel::cli
