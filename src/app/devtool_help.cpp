/*
 * Describes kel-devtool's command line as constant data: usages, options, exit statuses and a
 * description, gathered into one cli::Program that devToolProgram returns by reference. Everything
 * is a namespace-scope constant, so that reference stays valid for the whole run.
 */
#include "app/devtool_help.h"

namespace kel {
namespace {

// Two usages: opening the window with toolkit options, or printing the version.
constexpr std::string_view kUsages[] = {"[QT-OPTION...]", "--version"};

constexpr cli::Option kOptions[] = {
    {"--help -h", "", "show this help and exit; no display is needed"},
    {"--version", "",
     "print the name and the version, as \"kel-devtool 1.2.3\", and exit; no display is "
     "needed"},
};

constexpr cli::ExitStatus kExitStatuses[] = {
    {0, "the window was closed, or the help or the version was printed"},
    {1,
     "no display: neither DISPLAY nor WAYLAND_DISPLAY is set, or the display it names does "
     "not answer; one line on standard error says so"},
};

constexpr char kDescription[] =
    "Opens the workbench window, titled \"Quillory Dev Tool\". Pick the input\n"
    "folder once, a folder with one sub-folder per game system; the workbench\n"
    "remembers it, watches it and rebuilds into its dev output folder on every\n"
    "change. The window's buttons build on demand, start and stop the local HTTP\n"
    "server on port 9090 (which also announces itself on the local network, UDP\n"
    "port 49090), open the served folder in a browser, empty the dev output\n"
    "folder, and make a release build into a folder of your choice with each\n"
    "system's own version. Every action reports in the build log at the bottom\n"
    "of the window.\n"
    "\n"
    "It needs a display server; without one, `kel dev` runs the same loop in a\n"
    "terminal. Arguments other than its own go to the Qt toolkit, such as\n"
    "-platform NAME.";

// Designated initializers must follow the order in which cli::Program declares its fields, so this
// list keeps that order.
const cli::Program kDevTool{
    .name = "kel-devtool",
    .usages = kUsages,
    .description = kDescription,
    .options = kOptions,
    .exitStatuses = kExitStatuses,
};

}  // namespace

const cli::Program& devToolProgram() {
  return kDevTool;
}

}  // namespace kel
