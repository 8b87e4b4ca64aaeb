// `kel build INPUT TARGET [--release] [--full] [-j N]`: one build.
#include "cli/command.h"

#include "base/console.h"
#include "base/large_pages.h"
#include "cli/arguments.h"
#include "cli/build_summary.h"
#include "cli/terminal_output.h"
#include "dev_loop/progress_gate.h"
#include "system_builder/build/build.h"

#include <iostream>
#include <mutex>
#include <string_view>

namespace kel::cli {
namespace {

constexpr char kHelp[] =
    "usage: kel build INPUT TARGET [--release] [--full] [-j N]\n"
    "\n"
    "Builds every system source folder of INPUT into TARGET: per system\n"
    "system.composed.json, system.kel, resources.json, resources.kel, the packages\n"
    "in resources/ and resources.kel.gzip; then systems.json and systems.kel.\n"
    "A development build (the default) lists every system with version \"dev\";\n"
    "--release lists each system's own version, and is flushed to the disk (every\n"
    "file and folder of TARGET) before it reports success. Existing files in TARGET\n"
    "that the build does not rewrite are kept. Console lines go to standard output.\n"
    "Package names of up to 251 bytes are written whole; a longer one is cut and\n"
    "ends in \"-\" and 16 hex digits of a hash of the whole name.\n"
    "\n"
    "A build remembers what it made TARGET from, outside TARGET (in\n"
    "$XDG_CACHE_HOME/kel, by default ~/.cache/kel), so that the next build into\n"
    "TARGET reads again only the files that changed and writes only the outputs\n"
    "whose content changed. --full ignores what was remembered and builds\n"
    "everything. Two builds into one TARGET never run at once: the second waits.\n"
    "kel cache lists and prunes what builds remember.\n"
    "-j N builds on N threads; the default is one per core.\n"
    "\n"
    "When standard error is a terminal, a build that takes longer than half a\n"
    "second shows how far it is on one line there, erased when it ends.\n"
    "\n"
    "Exit status 0, or 1 with \"error: ...\" on standard error; the first error ends\n"
    "the build and the previous systems.json stays in place.\n";

int run(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    std::cout << kHelp;
    return 0;
  }
  BuildOptions options;
  const char* paths[2] = {nullptr, nullptr};
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    const ServerOption threads = takeThreadsOption(argc, argv, i);
    if (threads == ServerOption::wrong) return 1;
    if (threads == ServerOption::taken) continue;
    const std::string_view arg = argv[i];
    if (arg == "--release") {
      options.isDev = false;
    } else if (arg == "--full") {
      options.state = BuildStateUse::fresh;
    } else if (count < 2 && !arg.empty() && arg[0] != '-') {
      paths[count++] = argv[i];
    } else {
      return usageError(kBuildCommand);
    }
  }
  if (count != 2) return usageError(kBuildCommand);
  // One build, then exit: the heap may grow in huge pages and stay grown.
  preferLargeMemoryPages();

  TerminalOutput terminal;
  if (terminal.isTerminal(Stream::err)) {
    // Console lines erase the status first, or they would run on after it.
    setConsoleSink([&terminal](std::string_view line) { terminal.line(line, Stream::out); });
    options.onProgress = [&terminal, gate = ProgressGate(), mutex = std::make_shared<std::mutex>()](
                             const BuildProgress& progress) mutable {
      std::lock_guard lock(*mutex);
      if (gate.open()) terminal.status(progressText(progress), Stream::err);
    };
  }
  int status = 0;
  try {
    buildAll(paths[0], paths[1], options);
  } catch (const std::exception& error) {
    terminal.clearStatus();
    status = fail(error);
  }
  terminal.clearStatus();
  setConsoleSink({});
  return status;
}

}  // namespace

const Command kBuildCommand{
    "build", "build INPUT TARGET [--release] [--full]  build every system of INPUT into TARGET",
    kHelp, run};

}  // namespace kel::cli
