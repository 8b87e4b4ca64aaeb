// `kel serve FOLDER`: serves a folder over HTTP with discovery announcements
// until interrupted.
#include "cli/command.h"

#include "base/console.h"
#include "cli/arguments.h"
#include "cli/folder_checks.h"
#include "cli/option_values.h"
#include "cli/served_folder_watch.h"
#include "cli/stop_signals.h"
#include "local_server/local_server.h"

#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace kel::cli {
namespace {

constexpr Positional kPositionals[] = {{"FOLDER"}};

const Option kOptions[] = {
    kPortOption,
    kBindOption,
    kAnnounceToOption,
    kNoAnnounceOption,
};

constexpr char kDescription[] =
    "Serves FOLDER read-only over HTTP until interrupted (Ctrl-C): files with a\n"
    "content type by name ending, HTML listings for folders, 404 for the rest.\n"
    "While serving, announces the server once a second with a UDP datagram to\n"
    "port 49090 so that client apps on the network can find it (to each\n"
    "network's broadcast address when that fails, with one warning on standard\n"
    "error).\n"
    "\n"
    "Standard output holds only the addresses at which the server can be\n"
    "reached, one URL per line; the server's status lines and warnings go to\n"
    "standard error.";

constexpr ExitStatus kExitStatuses[] = {
    {0, "stopped by Ctrl-C or SIGTERM"},
    {1, "\"error: ...\" on standard error: FOLDER is no folder, or the port cannot be bound"},
};

int run(const Arguments& arguments) {
  const std::string folder = arguments.positional(0).value();
  auto options = serverOptionsFrom(arguments, kServeCommand.name);
  if (!options) return 2;
  if (const auto why = whyNotAFolder(folder)) return fail(*why);
  // Standard output is for the addresses; the server's status lines and
  // warnings, such as announcements that stopped reaching the network, go to
  // standard error.
  const UsingConsole console(standardErrorConsole());
  options->onNotice = [](const std::string& line) { std::cerr << line + "\n"; };

  // A client that goes away in the middle of an answer costs its own
  // connection only: the server's threads never raise SIGPIPE, and ignoring
  // it keeps any other write to a closed peer from ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before the server's threads exist, so that the interrupt reaches this
  // thread's wait instead.
  const StopSignals stopSignals;
  LocalServer server(*options);
  try {
    const auto urls = server.startServer(folder);
    {
      // Watching before the addresses are shown: a client that finds the
      // server hears of every change from then on.
      const ServedFolderWatch watch(folder, server, options->onNotice);
      for (const auto& url : urls) std::cout << url << '\n';
      std::cout.flush();
      stopSignals.wait();
    }
    server.stopServer();
    return 0;
  } catch (const std::exception& error) {
    return fail(error);
  }
}

}  // namespace

const Command kServeCommand{
    .name = "serve",
    .summary = "serve FOLDER over HTTP on port 9090",
    .positionals = kPositionals,
    .options = kOptions,
    .description = kDescription,
    .exitStatuses = kExitStatuses,
    .run = run,
};

}  // namespace kel::cli
