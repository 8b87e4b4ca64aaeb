// `kel check INPUT [--format text|json|github] [--strict]`: every problem of
// an input folder at once, each where it is, and nothing written.
#include "cli/command.h"

#include "base/path_text.h"
#include "cli/arguments.h"
#include "cli/diagnostics_format.h"
#include "cli/folder_checks.h"
#include "cli/terminal_output.h"
#include "system_builder/composition/input_check.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kel::cli {
namespace {

// The single positional is required, so positional(0).value() in run cannot throw.
constexpr Positional kPositionals[] = {{"INPUT"}};

// The bars make these three words the only values parseArguments accepts, so run's last branch
// only ever sees "text".
constexpr Option kOptions[] = {
    {"--format", "text|json|github",
     "text (the default): per problem \"PATH:LINE:COLUMN: error: MESSAGE\" (or \"warning:\"), "
     "the source line with a caret under the column, then \"PATH:LINE:COLUMN: note: ...\" for "
     "each place it relates to; last \"N errors, M warnings\"; coloured on a terminal unless "
     "NO_COLOR is set or TERM is dumb. json: one JSON document, {\"diagnostics\": "
     "[{\"severity\", \"file\", \"line\", \"column\", \"message\", \"related\": [{\"file\", "
     "\"line\", \"column\", \"message\"}]}], \"errors\": N, \"warnings\": M}, line and column "
     "null where there is no position. github: one workflow command per problem, "
     "\"::error file=PATH,line=L,col=C::MESSAGE\" (or \"::warning\"), which GitHub Actions shows "
     "as annotations"},
    {"--strict", "", "warnings count as errors for the exit status"},
};

constexpr char kDescription[] =
    "Reads every system of INPUT as `kel build` would (the same decoding, "
    "composition and resource rules, the same errors) and reports every problem "
    "at once, each with its file, line and column. Writes nothing: no target, no "
    "build state. Every format goes to standard output.\n"
    "\n"
    "Errors: everything that makes `kel build` fail (the first decode error of "
    "each file, however many files fail), and a base or legacy system file that "
    "cannot be read or decoded (the build reports it and goes on without it). "
    "Warnings: a system that the build skips (no parts folder and no legacy "
    "file, or no id or name); a key repeated in one object; two resource files "
    "that make the same package; two names in one folder that differ only in "
    "letter case; a merge that replaces a value by one of another kind; a file "
    "below a parts or resource folder whose name looks like JSON but does not "
    "end in \".json\" (name.json.bak, rules.jsonc), which the build ignores.\n"
    "\n"
    "Locations are INPUT as given, \"/\" and the path below it; lines and columns "
    "count from 1, columns in characters.";

constexpr ExitStatus kExitStatuses[] = {
    {0, "no error (warnings allowed, unless --strict)"},
    {1,
     "an error was reported (with --strict, a warning too), or INPUT is no folder "
     "(\"error: ...\" on standard error)"},
};

int run(const Arguments& arguments) {
  const std::string input = arguments.positional(0).value();
  // Without --format the text form is used.
  const std::string format = arguments.value("--format").value_or("text");
  // An INPUT that is not a folder fails before anything is read.
  if (const auto why = whyNotAFolder(input)) return fail(*why);

  // The argument is converted to a path from its UTF-8 text before the check reads the input.
  const std::vector<Diagnostic> diagnostics = checkInput(pathFromUtf8(input));
  std::string out;
  if (format == "json") {
    out = diagnosticsJson(diagnostics);
  } else if (format == "github") {
    out = diagnosticsGithub(diagnostics);
  } else {
    // A TerminalOutput is made only for the text form, which alone is painted by paintFor. The
    // json and github forms are never coloured.
    const TerminalOutput terminal;
    out = diagnosticsText(diagnostics, paintFor(terminal));
  }
  // The whole report is written in one piece and flushed before the status is returned.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  const DiagnosticCounts counts = countDiagnostics(diagnostics);
  // Errors always give 1. With --strict, warnings alone give 1 too; otherwise the result is 0.
  return counts.errors > 0 || (arguments.has("--strict") && counts.warnings > 0) ? 1 : 0;
}

}  // namespace

const Command kCheckCommand{
    .name = "check",
    .summary = "report every problem of INPUT at once, writing nothing",
    .positionals = kPositionals,
    .options = kOptions,
    .description = kDescription,
    .exitStatuses = kExitStatuses,
    .run = run,
};

}  // namespace kel::cli
