// `kel compose SYSTEM_FOLDER`: one composed document on standard output.
#include "cli/command.h"

#include "base/console.h"
#include "base/json.h"
#include "system_builder/composition/compose.h"

#include <iostream>

namespace kel::cli {
namespace {

constexpr char kHelp[] =
    "usage: kel compose SYSTEM_FOLDER\n"
    "\n"
    "Composes one system source folder (its parts folder \"system/\", or the legacy\n"
    "file \"system.kel.json\") into the system document and prints it as pretty JSON\n"
    "on standard output. The builder's console lines go to standard error, so the\n"
    "document can be piped. Exit status 0, or 1 with \"error: ...\" when a part or\n"
    "index file cannot be read or is not valid JSON (the message names the file,\n"
    "line and column).\n";

int run(int argc, char** argv) {
  if (asksForHelp(argc, argv)) {
    std::cout << kHelp;
    return 0;
  }
  if (argc != 2) return usageError(kComposeCommand);
  useStderrForConsole();
  try {
    const JsonValue document = buildSystemFromParts(argv[1]);
    std::cout << prettyJson(document) << std::endl;
    return 0;
  } catch (const std::exception& error) {
    return fail(error);
  }
}

}  // namespace

const Command kComposeCommand{
    "compose", "compose SYSTEM_FOLDER            print one system's composed document", kHelp, run};

}  // namespace kel::cli
