// `kel check INPUT [--format text|json|github] [--strict]`: every problem of
// an input folder at once, each where it is, and nothing written.
#include "cli/command.h"

#include "base/path_text.h"
#include "cli/diagnostics_format.h"
#include "cli/terminal_output.h"
#include "system_builder/composition/input_check.h"

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

namespace kel::cli {
namespace {

enum class Format { text, json, github };

struct CheckArguments {
  std::string input;
  Format format = Format::text;
  bool strict = false;
};

// The arguments, or nullopt when they are wrong.
std::optional<CheckArguments> parseArguments(int argc, char** argv) {
  CheckArguments arguments;
  bool haveInput = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::string_view> format;
    if (arg == "--format" && i + 1 < argc) {
      format = argv[++i];
    } else if (arg.starts_with("--format=")) {
      format = arg.substr(9);
    }
    if (format) {
      if (*format == "text") {
        arguments.format = Format::text;
      } else if (*format == "json") {
        arguments.format = Format::json;
      } else if (*format == "github") {
        arguments.format = Format::github;
      } else {
        return std::nullopt;
      }
    } else if (arg == "--strict") {
      arguments.strict = true;
    } else if (!haveInput && !arg.empty() && arg[0] != '-') {
      arguments.input = arg;
      haveInput = true;
    } else {
      return std::nullopt;
    }
  }
  if (!haveInput) return std::nullopt;
  return arguments;
}

constexpr char kHelp[] =
    "usage: kel check INPUT [--format text|json|github] [--strict]\n"
    "\n"
    "Reads every system of INPUT as `kel build` would (the same decoding,\n"
    "composition and resource rules, the same errors) and reports every problem\n"
    "at once, each with its file, line and column. Writes nothing: no target, no\n"
    "build state.\n"
    "\n"
    "Errors: everything that makes `kel build` fail (the first decode error of\n"
    "each file, however many files fail), and a base or legacy system file that\n"
    "cannot be read or decoded (the build reports it and goes on without it).\n"
    "Warnings: a system that the build skips (no parts folder and no legacy\n"
    "file, or no id or name); a key repeated in one object; two resource files\n"
    "that make the same package; two names in one folder that differ only in\n"
    "letter case; a merge that replaces a value by one of another kind; a file\n"
    "below a parts or resource folder whose name looks like JSON but does not\n"
    "end in \".json\" (name.json.bak, rules.jsonc), which the build ignores.\n"
    "\n"
    "Locations are INPUT as given, \"/\" and the path below it; lines and columns\n"
    "count from 1, columns in characters.\n"
    "\n"
    "--format text (the default): per problem \"PATH:LINE:COLUMN: error: MESSAGE\"\n"
    "  (or \"warning:\"), the source line with a caret under the column, then\n"
    "  \"PATH:LINE:COLUMN: note: ...\" for each place it relates to; last \"N errors,\n"
    "  M warnings\". Coloured on a terminal unless NO_COLOR is set or TERM=dumb.\n"
    "--format json: one JSON document, {\"diagnostics\": [{\"severity\", \"file\",\n"
    "  \"line\", \"column\", \"message\", \"related\": [{\"file\", \"line\", \"column\",\n"
    "  \"message\"}]}], \"errors\": N, \"warnings\": M}; line and column are null\n"
    "  where there is no position.\n"
    "--format github: one workflow command per problem, \"::error file=PATH,line=L,\n"
    "  col=C::MESSAGE\" (or \"::warning\"), which GitHub Actions shows as annotations.\n"
    "--strict: warnings count as errors for the exit status.\n"
    "\n"
    "Every format goes to standard output. Exit status 0 when there is no error\n"
    "(warnings allowed), 1 when there is one, 2 for wrong arguments.\n";

int run(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    std::cout << kHelp;
    return 0;
  }
  const std::optional<CheckArguments> arguments = parseArguments(argc, argv);
  if (!arguments) return usageError(kCheckCommand);

  const std::vector<Diagnostic> diagnostics = checkInput(pathFromUtf8(arguments->input));
  std::string out;
  switch (arguments->format) {
    case Format::text: {
      const TerminalOutput terminal;
      out = diagnosticsText(diagnostics, paintFor(terminal));
      break;
    }
    case Format::json:
      out = diagnosticsJson(diagnostics);
      break;
    case Format::github:
      out = diagnosticsGithub(diagnostics);
      break;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  const DiagnosticCounts counts = countDiagnostics(diagnostics);
  return counts.errors > 0 || (arguments->strict && counts.warnings > 0) ? 1 : 0;
}

}  // namespace

const Command kCheckCommand{
    "check", "check INPUT [--format F] [--strict]  report every problem of INPUT at once", kHelp,
    run};

}  // namespace kel::cli
