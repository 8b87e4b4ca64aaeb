// `kel build INPUT TARGET [--release] [--full] [--dry-run] [--explain] [-j N]`:
// one build, or its plan.
#include "cli/command.h"

#include "base/console.h"
#include "base/large_pages.h"
#include "cli/arguments.h"
#include "cli/build_summary.h"
#include "cli/folder_checks.h"
#include "cli/option_values.h"
#include "cli/terminal_output.h"
#include "dev_loop/progress_gate.h"
#include "system_builder/engine/build.h"

#include <memory>
#include <mutex>
#include <string_view>

namespace kel::cli {
namespace {

// Both are required, which is why run can call value() on positionals 0 and 1 without checking.
constexpr Positional kPositionals[] = {{"INPUT"}, {"TARGET"}};

// The "-n" is a second name of --dry-run. kThreadsOption is shared with other commands and read
// back through threadCountFrom.
const Option kOptions[] = {
    {"--release", "",
     "list each system's own version in the catalogue instead of \"dev\", and flush every file "
     "and folder of TARGET to the disk before reporting success"},
    {"--full", "", "ignore what earlier builds remembered and build everything"},
    {"--dry-run -n", "",
     "print what the build would write and remove, and why, and write nothing: not in TARGET, "
     "not in the cache"},
    {"--explain", "", "print on standard error each file the build writes, and why"},
    kThreadsOption,
};

constexpr char kDescription[] =
    "Builds every system source folder of INPUT into TARGET: per system\n"
    "system.composed.json, system.kel, resources.json, resources.kel, the packages\n"
    "in resources/ and resources.kel.gzip; then systems.json and systems.kel.\n"
    "A development build (the default) lists every system with version \"dev\".\n"
    "Existing files in TARGET that the build does not rewrite are kept. TARGET may\n"
    "lie inside INPUT, but may not be INPUT itself.\n"
    "Package names of up to 251 bytes are written whole; a longer one is cut and\n"
    "ends in \"-\" and 16 hex digits of a hash of the whole name. A file that is\n"
    "replaced is first written under a temporary name, \".kel-tmp.\" followed by the\n"
    "build's random tag, a point and a number; the build records its tag in the\n"
    "cache before it writes, so that the next build removes what a killed build\n"
    "left, and nothing else.\n"
    "\n"
    "The builder's lines go to standard output, its warnings and errors to\n"
    "standard error.\n"
    "\n"
    "A build remembers what it made TARGET from, outside TARGET (in\n"
    "$XDG_CACHE_HOME/kel, by default ~/.cache/kel), so that the next build into\n"
    "TARGET reads again only the files that changed and writes only the outputs\n"
    "whose content changed. Two builds into one TARGET never run at once: the\n"
    "second waits. kel cache lists and prunes what builds remember.\n"
    "\n"
    "When standard error is a terminal, a build that takes longer than half a\n"
    "second shows how far it is on one line there, erased when it ends.\n"
    "\n"
    "--dry-run prints on standard output one line \"write PATH: REASON\" for each\n"
    "file the build would write, \"remove PATH: REASON\" for each file a stopped\n"
    "build left that it would remove (PATH in TARGET, with \"/\"), and last \"N\n"
    "files kept\" for the files it would leave as they are; the builder's own\n"
    "lines are not shown. It makes, writes and removes nothing, neither in TARGET\n"
    "(a missing TARGET is planned as empty) nor in the cache, and waits for a\n"
    "build into TARGET that is running. The next build writes what it listed.\n"
    "--explain prints the same lines on standard error as the build goes. A\n"
    "REASON is one of: \"no previous build\", \"new input\", \"input changed\n"
    "(size)\", \"input changed (modification time)\", \"input changed (content)\",\n"
    "\"new output\", \"content changed\", \"output missing\", \"output changed on\n"
    "disk\", for resources.kel.gzip \"N pieces made, M kept\", and for a removal\n"
    "\"left by a stopped build\".";

constexpr ExitStatus kExitStatuses[] = {
    {0, "the build succeeded"},
    {1,
     "\"error: ...\" on standard error: INPUT is no folder, TARGET is INPUT itself, or the "
     "build failed; the first error ends the build and the previous systems.json stays in "
     "place"},
};

int run(const Arguments& arguments) {
  // This cannot throw: parseArguments has already rejected a command line that lacks either
  // positional.
  const auto input = arguments.positional(0).value();
  const auto target = arguments.positional(1).value();
  // Both checks come before anything is built. fail reports the reason and gives the status, which
  // the exit table documents as 1.
  if (const auto why = whyNotAFolder(input)) return fail(*why);
  if (const auto why = whyTargetIsNotAllowed(input, target)) return fail(*why);
  BuildOptions options;
  // Each flag changes only its own field; anything not given keeps BuildOptions' defaults.
  if (arguments.has("--release")) options.isDev = false;
  if (arguments.has("--full")) options.state = BuildStateUse::fresh;
  options.dryRun = arguments.has("--dry-run");
  const bool explain = arguments.has("--explain");
  options.threadCount = threadCountFrom(arguments);
  // One build, then exit: the heap may grow in huge pages and stay grown.
  preferLargeMemoryPages();

  // terminal outlives every callback below that holds it by reference, because buildAll returns
  // before run does.
  TerminalOutput terminal;
  // Console lines erase the status first, or they would run on after it.
  // A dry run's standard output is its plan alone.
  options.console = [&terminal, dryRun = options.dryRun](std::string_view line) {
    const Stream stream = streamOfConsoleLine(line);
    // In a dry run, lines meant for standard error still show, so warnings and errors are not
    // lost; only the builder's standard-output lines are dropped.
    if (!dryRun || stream == Stream::err) terminal.line(line, stream);
  };
  // The change callback is installed only when someone shows its lines. A dry run prints them on
  // standard output as the plan, and --explain on standard error, for example "write a/system.kel:
  // new output".
  if (options.dryRun || explain) {
    options.onOutputChange = [&terminal, dryRun = options.dryRun](const OutputChange& change) {
      std::string line(change.kind == OutputChange::Kind::write ? "write " : "remove ");
      line.append(change.relative).append(": ").append(change.reason);
      terminal.line(line, dryRun ? Stream::out : Stream::err);
    };
  }
  // Progress is wired up only when standard error is a terminal; otherwise no progress callback is
  // set at all.
  if (terminal.isTerminal(Stream::err)) {
    // The mutex sits in a shared_ptr because std::mutex cannot be copied and std::function needs a
    // copyable lambda. The lock keeps calls from updating the gate and the status at the same
    // time, and the gate decides when the status may show.
    options.onProgress = [&terminal, gate = ProgressGate(), mutex = std::make_shared<std::mutex>()](
                             const BuildProgress& progress) mutable {
      std::lock_guard lock(*mutex);
      if (gate.open()) terminal.status(progressText(progress), Stream::err);
    };
  }
  options.onNotice = [&terminal](const std::string& line) { terminal.line(line, Stream::err); };
  int status = 0;
  try {
    const BuildReport report = buildAll(input, target, options);
    // The status line is erased before the dry run's count, so the count begins on a clean line.
    terminal.clearStatus();
    if (options.dryRun) terminal.line(std::to_string(report.filesKept) + " files kept");
  } catch (const std::exception& error) {
    terminal.clearStatus();
    // Clearing first makes the error message start on its own line instead of after the progress
    // text.
    status = fail(error);
  }
  terminal.clearStatus();
  return status;
}

}  // namespace

const Command kBuildCommand{
    .name = "build",
    .summary = "build every system of INPUT into TARGET",
    .positionals = kPositionals,
    .options = kOptions,
    .description = kDescription,
    .exitStatuses = kExitStatuses,
    .run = run,
    .usesBuildCache = true,
};

}  // namespace kel::cli
