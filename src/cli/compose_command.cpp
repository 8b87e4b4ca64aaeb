// `kel compose SYSTEM_FOLDER`: one composed document on standard output.
#include "cli/command.h"

#include "base/console.h"
#include "base/json.h"
#include "cli/arguments.h"
#include "cli/folder_checks.h"
#include "system_builder/composition/compose.h"

#include <iostream>

namespace kel::cli {
namespace {

constexpr Positional kPositionals[] = {{"SYSTEM_FOLDER"}};

constexpr char kDescription[] =
    "Composes one system source folder (its parts folder \"system/\", or the legacy\n"
    "file \"system.kel.json\") into the system document and prints it as pretty JSON\n"
    "on standard output. The builder's console lines go to standard error, so the\n"
    "document can be piped.";

constexpr ExitStatus kExitStatuses[] = {
    {0, "the document was printed"},
    {1,
     "\"error: ...\" on standard error: SYSTEM_FOLDER is no folder, or a part or index file "
     "cannot be read or is not valid JSON (the message names the file, line and column)"},
};

int run(const Arguments& arguments) {
  // value() is reached only after the table's checks, and those require SYSTEM_FOLDER because it
  // is not optional.
  const std::string folder = arguments.positional(0).value();
  // A path that is no folder fails with status 1 before any console is set up.
  if (const auto why = whyNotAFolder(folder)) return fail(*why);
  // For the scope of this object the builder's console lines go to standard error, so standard
  // output carries only the document.
  const UsingConsole console(standardErrorConsole());
  try {
    const JsonValue document = buildSystemFromParts(folder);
    std::cout << prettyJson(document) << std::endl;
    return 0;
  } catch (const std::exception& error) {
    return fail(error);
  }
}

}  // namespace

const Command kComposeCommand{
    .name = "compose",
    .summary = "print one system's composed document",
    .positionals = kPositionals,
    .description = kDescription,
    .exitStatuses = kExitStatuses,
    .run = run,
};

}  // namespace kel::cli
