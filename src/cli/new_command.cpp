// `kel new FOLDER`: a new input folder made from the starter pack, and the
// one command that serves it.
#include "cli/command.h"

#include "base/path_text.h"
#include "cli/arguments.h"
#include "cli/new_folder_copy.h"

#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace kel::cli {
namespace {

namespace fs = std::filesystem;

constexpr Positional kPositionals[] = {{"FOLDER"}};

constexpr char kDescription[] =
    "Makes FOLDER a new input folder with the starter pack's two game systems in\n"
    "it, to change and build on: one with a parts folder, one with a single\n"
    "legacy file. FOLDER may be missing (it is made, with the folders above it)\n"
    "or empty; a folder that holds anything is left alone. The copy appears whole\n"
    "or not at all.\n"
    "\n"
    "The command that builds, watches and serves it, `kel dev FOLDER`, goes to\n"
    "standard output; a line saying where the pack came from to standard error.\n"
    "The starter pack is the installed one, " KEL_INSTALLED_STARTER_PACK
    ",\n"
    "or else the one of the source tree kel was built from.";

constexpr ExitStatus kExitStatuses[] = {
    {0, "FOLDER was made"},
    {1,
     "\"error: ...\" on standard error: FOLDER exists and is not an empty folder, or it "
     "cannot be made or written; it is then left as it was"},
};

// The installed starter pack, or the source tree's when kel is not installed.
fs::path starterPack() {
  std::error_code error;
  if (fs::is_directory(KEL_INSTALLED_STARTER_PACK, error)) return KEL_INSTALLED_STARTER_PACK;
  return KEL_SOURCE_STARTER_PACK;
}

// `folder` as a shell reads it back: as it is when that is safe, else quoted.
std::string shellWord(std::string_view folder) {
  const bool plain = !folder.empty() && folder.find_first_not_of(
                                            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRST"
                                            "UVWXYZ0123456789._/+-:@%,=") == std::string_view::npos;
  if (plain) return std::string(folder);
  std::string quoted = "'";
  for (const char c : folder) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int run(const Arguments& arguments) {
  const std::string folder = arguments.positional(0).value();
  const fs::path pack = starterPack();
  try {
    copyIntoNewFolder(pack, pathFromUtf8(folder));
  } catch (const std::exception& error) {
    return fail(error);
  }
  std::cerr << "kel: made " << folder << " from the starter pack in " << utf8Path(pack)
            << "; build, watch and serve it with:" << std::endl;
  // A folder that looks like an option comes after "--".
  std::cout << "kel dev " << (folder.starts_with('-') ? "-- " : "") << shellWord(folder)
            << std::endl;
  return 0;
}

}  // namespace

const Command kNewCommand{
    .name = "new",
    .summary = "make a new input folder from the starter pack",
    .positionals = kPositionals,
    .description = kDescription,
    .exitStatuses = kExitStatuses,
    .run = run,
};

}  // namespace kel::cli
