// `kel serve FOLDER`: serves a folder over HTTP with discovery announcements
// until interrupted.
#include "cli/command.h"

#include "cli/arguments.h"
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

constexpr char kHelp[] =
    "usage: kel serve [--port PORT] [--bind ADDRESS]\n"
    "                 [--announce-to ADDRESS | --no-announce] FOLDER\n"
    "\n"
    "Serves FOLDER read-only over HTTP until interrupted (Ctrl-C): files with a\n"
    "content type by name ending, HTML listings for folders, 404 for the rest.\n"
    "While serving, announces the server once a second with a UDP datagram to\n"
    "port 49090 so that client apps on the network can find it (to each\n"
    "network's broadcast address when that fails, with one warning on standard\n"
    "error). Prints the addresses at which the server can be reached.\n"
    "\n"
    "Options:\n"
    "  --port PORT             TCP port to serve (default 9090)\n"
    "  --bind ADDRESS          IPv4 address to listen on (default 0.0.0.0, every\n"
    "                          interface; 127.0.0.1 keeps the server on this machine,\n"
    "                          unannounced)\n"
    "  --announce-to ADDRESS   where announcements go (default 255.255.255.255),\n"
    "                          also from a server on loopback\n"
    "  --no-announce           send no announcements\n"
    "\n"
    "Exit status 0 after an interrupt, or 1 with \"error: ...\" on standard error\n"
    "when FOLDER does not exist or the port cannot be bound.\n";

struct ServeArguments {
  LocalServerOptions options;
  std::string folder;
};

// Returns the arguments, or nullopt after writing what is wrong.
std::optional<ServeArguments> parseArguments(int argc, char** argv) {
  ServeArguments arguments;
  bool haveFolder = false;
  for (int i = 1; i < argc; ++i) {
    const ServerOption option = takeServerOption(argc, argv, i, arguments.options);
    if (option == ServerOption::wrong) return std::nullopt;
    if (option == ServerOption::taken) continue;
    const std::string_view arg = argv[i];
    if (!haveFolder && !arg.empty() && arg[0] != '-') {
      arguments.folder = argv[i];
      haveFolder = true;
    } else {
      std::cerr << kHelp;
      return std::nullopt;
    }
  }
  if (!haveFolder) {
    std::cerr << kHelp;
    return std::nullopt;
  }
  return arguments;
}

int run(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    std::cout << kHelp;
    return 0;
  }
  auto arguments = parseArguments(argc, argv);
  if (!arguments) return 2;
  // Standard output is for the addresses; warnings, such as announcements
  // that stopped reaching the network, go to standard error.
  arguments->options.onNotice = [](const std::string& line) { std::cerr << line + "\n"; };

  // A client that goes away in the middle of an answer costs its own
  // connection only: the server's threads never raise SIGPIPE, and ignoring
  // it keeps any other write to a closed peer from ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Before the server's threads exist, so that the interrupt reaches this
  // thread's wait instead.
  const StopSignals stopSignals;
  LocalServer server(arguments->options);
  try {
    const auto urls = server.startServer(arguments->folder);
    {
      // Watching before the addresses are shown: a client that finds the
      // server hears of every change from then on.
      const ServedFolderWatch watch(arguments->folder, server, arguments->options.onNotice);
      for (const auto& url : urls) std::cout << url << '\n';
      std::cout.flush();
      stopSignals.wait();
    }
    server.stopServer();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "error: " << error.what() << std::endl;
    return 1;
  }
}

}  // namespace

const Command kServeCommand{
    "serve", "serve FOLDER                     serve FOLDER over HTTP on port 9090", kHelp, run};

}  // namespace kel::cli
