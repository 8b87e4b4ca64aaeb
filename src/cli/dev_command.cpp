// `kel dev INPUT [TARGET]`: the author's loop in a terminal. Builds once,
// serves and announces TARGET, and rebuilds after every burst of changes
// below INPUT, one line per build, until interrupted.
#include "cli/command.h"

#include "base/console.h"
#include "base/path_text.h"
#include "cli/arguments.h"
#include "cli/build_summary.h"
#include "cli/dev_diagnostics.h"
#include "cli/stop_signals.h"
#include "cli/terminal_output.h"
#include "dev_loop/dev_loop.h"
#include "dev_loop/dev_output_folder.h"
#include "dev_loop/progress_gate.h"
#include "dev_loop/server_control.h"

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

constexpr char kHelp[] =
    "usage: kel dev INPUT [TARGET] [--port PORT] [--bind ADDRESS] [--no-serve]\n"
    "               [--announce-to ADDRESS | --no-announce] [--verbose] [-j N]\n"
    "\n"
    "The author's loop in a terminal, as the workbench window runs it: builds\n"
    "INPUT into TARGET once, then watches INPUT and rebuilds after every burst of\n"
    "changes below it (a save, a checkout), redoing only what changed; while\n"
    "changes keep coming, it still rebuilds at least every 300 ms. Meanwhile\n"
    "it serves TARGET over HTTP and announces it on the network, so the client\n"
    "app finds it, as `kel serve` does.\n"
    "\n"
    "TARGET defaults to the workbench's dev output folder (dev_output in its\n"
    "application-data folder); the folder in use is printed at the start. TARGET\n"
    "may lie inside INPUT (its own files are never taken for changes), but may\n"
    "not be INPUT itself.\n"
    "\n"
    "After each build one line tells when it ended, what changed, what was\n"
    "rebuilt and how long it took, e.g.\n"
    "  14:03:27 rebuilt in 84 ms — changed: 1 resource, 1 part file — rebuilt: ...\n"
    "A failing build prints its error (file:line:column: ...) and waits for the\n"
    "next change; saving the fix rebuilds. On a terminal, a build that takes\n"
    "longer than half a second shows its progress on one line, erased when it\n"
    "ends, and results are coloured; otherwise lines are plain.\n"
    "\n"
    "Options:\n"
    "  --port PORT             TCP port to serve (default 9090; 0: any free port)\n"
    "  --bind ADDRESS          IPv4 address to listen on (default 0.0.0.0, every\n"
    "                          interface; 127.0.0.1 keeps the server on this machine,\n"
    "                          unannounced)\n"
    "  --no-serve              build and watch only: no server, no announcements\n"
    "  --announce-to ADDRESS   where announcements go (default 255.255.255.255),\n"
    "                          also from a server on loopback\n"
    "  --no-announce           serve, but send no announcements\n"
    "  --verbose               also show the builder's \"[builder]\" lines\n"
    "  -j N                    build on N threads (default: one per core)\n"
    "\n"
    "Another build into TARGET (a second `kel dev`, the window, `kel build`) is\n"
    "waited for, with a line on standard error that says so.\n"
    "\n"
    "Ctrl-C or SIGTERM stops watching, stops a running build at its next file\n"
    "(or its wait for another build), stops the server and exits 0; every file is\n"
    "written whole, so nothing is left torn. A second Ctrl-C quits at once (exit\n"
    "status 130). Exit status 1 with \"error: ...\" when INPUT is no folder, TARGET\n"
    "is INPUT itself or cannot be made, or the port cannot be bound; 2 for wrong\n"
    "arguments.\n";

struct DevArguments {
  fs::path input;
  std::optional<fs::path> target;
  LocalServerOptions server;
  bool serve = true;
  bool verbose = false;
};

// Returns the arguments, or nullopt after writing what is wrong.
std::optional<DevArguments> parseArguments(int argc, char** argv) {
  DevArguments arguments;
  int paths = 0;
  for (int i = 1; i < argc; ++i) {
    const ServerOption option = takeServerOption(argc, argv, i, arguments.server);
    if (option == ServerOption::wrong) return std::nullopt;
    if (option == ServerOption::taken) continue;
    const ServerOption threads = takeThreadsOption(argc, argv, i);
    if (threads == ServerOption::wrong) return std::nullopt;
    if (threads == ServerOption::taken) continue;
    const std::string_view arg = argv[i];
    if (arg == "--no-serve") {
      arguments.serve = false;
    } else if (arg == "--verbose") {
      arguments.verbose = true;
    } else if (paths < 2 && !arg.empty() && arg[0] != '-') {
      (paths++ == 0 ? arguments.input : arguments.target.emplace()) = pathFromUtf8(arg);
    } else {
      std::cerr << kHelp;
      return std::nullopt;
    }
  }
  if (paths == 0) {
    std::cerr << kHelp;
    return std::nullopt;
  }
  return arguments;
}

// The builder's plain "[builder]" lines only when asked for; its warnings,
// errors and every other console line always.
ConsoleSink consoleTo(TerminalOutput& terminal, bool verbose) {
  return [&terminal, verbose](std::string_view line) {
    const bool chatter = line.starts_with("[builder] ");
    if (verbose || !chatter) terminal.line(line);
  };
}

DevLoopReports reportsTo(TerminalOutput& terminal, const fs::path& input, const fs::path& target) {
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
    if (gate->open()) terminal.status(progressText(progress));
  };
  reports.onBuildFinished = [&terminal, input, target](const DevBuildOutcome& outcome) {
    terminal.clearStatus();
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
    terminal.line(terminal.toned("error: ", Tone::bad, Stream::out) + outcome.errorMessage);
    showInputDiagnostics(terminal, input, target);
    terminal.line(when + terminal.toned("build failed", Tone::bad, Stream::out) +
                  " — waiting for changes");
  };
  reports.onWatchProblem = [&terminal](const std::string& line) {
    terminal.line(line, Stream::err);
  };
  return reports;
}

int run(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    std::cout << kHelp;
    return 0;
  }
  auto arguments = parseArguments(argc, argv);
  if (!arguments) return 2;
  std::error_code error;
  if (!fs::is_directory(arguments->input, error)) {
    std::cerr << "error: " << utf8Path(arguments->input) << " is not a folder\n";
    return 1;
  }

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
  if (fs::equivalent(arguments->input, target, error)) {
    std::cerr << "error: TARGET " << utf8Path(target)
              << " is the INPUT folder itself; builds would write among the sources they "
                 "read. Choose another folder (one inside INPUT will do).\n";
    return 1;
  }
  terminal.line("Output folder: " + utf8Path(target));

  // A client that goes away in the middle of an answer costs its own
  // connection only: the server's threads never raise SIGPIPE, and ignoring
  // it keeps any other write to a closed peer from ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before any thread exists, so that Ctrl-C reaches this thread only.
  const StopSignals stopSignals;
  setConsoleSink(consoleTo(terminal, arguments->verbose));

  std::shared_ptr<LocalServer> server;
  if (arguments->serve) {
    server = makeDevServer(arguments->server, [&terminal](const std::string& line) {
      terminal.line(line, Stream::err);
    });
    try {
      for (const auto& url : server->startServer(utf8Path(target))) {
        terminal.line("Serving at " + url);
      }
    } catch (const std::exception& failure) {
      setConsoleSink({});
      return fail(failure);
    }
  }

  DevLoopSettings settings;
  settings.input = arguments->input;
  settings.target = target;
  // "another build into ... is running; waiting for it to finish", among
  // others: above the progress line, not through it.
  settings.buildOptions.onNotice = [&terminal](const std::string& line) {
    terminal.line(line, Stream::err);
  };
  DevLoop loop(settings, reportsTo(terminal, settings.input, target));
  terminal.line("Watching " + utf8Path(arguments->input) + " for changes — Ctrl-C to stop");
  loop.start();

  stopSignals.wait();
  if (loop.building()) {
    terminal.line("Stopping the running build at its next file (Ctrl-C again to quit at once)...",
                  Stream::err);
  }
  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    loop.stop();
    stopped = true;
  });
  while (!stopped) {
    if (stopSignals.waitFor(std::chrono::milliseconds(100))) {
      // Every output file is written whole and renamed into place, so
      // quitting mid-build leaves the previous files or the new ones.
      terminal.clearStatus();
      std::_Exit(130);
    }
  }
  stopper.join();
  if (server) server->stopServer();
  setConsoleSink({});
  return 0;
}

}  // namespace

const Command kDevCommand{
    "dev", "dev INPUT [TARGET]               build, watch, rebuild and serve until Ctrl-C", kHelp,
    run};

}  // namespace kel::cli
