// kel: the workbench's builder and server on the command line.
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "system_builder/build.h"
#include "system_builder/compose.h"
#include "system_builder/console.h"
#include "system_builder/json.h"
#if KEL_HAVE_SERVER
#include "serve_command.h"
#endif

namespace {

constexpr char kUsage[] =
    "usage: kel <command> [arguments]\n"
    "\n"
    "Commands:\n"
    "  build INPUT TARGET [--release]   build every system of INPUT into TARGET\n"
    "  compose SYSTEM_FOLDER            print one system's composed document\n"
    "  serve FOLDER                     serve FOLDER over HTTP on port 9090\n"
    "  help [COMMAND]                   explain a command\n";

constexpr char kComposeHelp[] =
    "usage: kel compose SYSTEM_FOLDER\n"
    "\n"
    "Composes one system source folder (its parts folder \"system/\", or the legacy\n"
    "file \"system.kel.json\") into the system document and prints it as pretty JSON\n"
    "on standard output. The builder's console lines go to standard error, so the\n"
    "document can be piped. Exit status 0, or 1 with \"error: ...\" when a part or\n"
    "index file cannot be read or is not valid JSON (the message names the file,\n"
    "line and column).\n";

constexpr char kBuildHelp[] =
    "usage: kel build INPUT TARGET [--release]\n"
    "\n"
    "Builds every system source folder of INPUT into TARGET: per system\n"
    "system.composed.json, system.kel, resources.json, resources.kel, the packages\n"
    "in resources/ and resources.kel.gzip; then systems.json and systems.kel.\n"
    "A development build (the default) lists every system with version \"dev\";\n"
    "--release lists each system's own version. Existing files in TARGET that the\n"
    "build does not rewrite are kept. Console lines go to standard output.\n"
    "Exit status 0, or 1 with \"error: ...\" on standard error; the first error ends\n"
    "the build and the previous systems.json stays in place.\n";

bool isHelpFlag(std::string_view arg) { return arg == "--help" || arg == "-h"; }

int usageError(const char* help) {
  std::cerr << help;
  return 2;
}

int fail(const std::exception& error) {
  std::cerr << "error: " << error.what() << std::endl;
  return 1;
}

int compose(int argc, char** argv) {
  if (argc == 2 && isHelpFlag(argv[1])) {
    std::cout << kComposeHelp;
    return 0;
  }
  if (argc != 2) return usageError(kComposeHelp);
  kel::useStderrForConsole();
  try {
    kel::JsonValue document = kel::buildSystemFromParts(argv[1]);
    std::cout << kel::prettyJson(document) << std::endl;
    return 0;
  } catch (const std::exception& error) {
    return fail(error);
  }
}

int build(int argc, char** argv) {
  bool release = false;
  const char* paths[2] = {nullptr, nullptr};
  int count = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (isHelpFlag(arg)) {
      std::cout << kBuildHelp;
      return 0;
    }
    if (arg == "--release") {
      release = true;
    } else if (count < 2 && !arg.empty() && arg[0] != '-') {
      paths[count++] = argv[i];
    } else {
      return usageError(kBuildHelp);
    }
  }
  if (count != 2) return usageError(kBuildHelp);
  try {
    kel::generateAllFiles(paths[0], paths[1], !release);
    return 0;
  } catch (const std::exception& error) {
    return fail(error);
  }
}

int serve(int argc, char** argv) {
#if KEL_HAVE_SERVER
  return runServeCommand(argc, argv);
#else
  (void)argc;
  (void)argv;
  std::cerr << "error: this build of kel has no server\n";
  return 1;
#endif
}

int help(int argc, char** argv) {
  std::string_view topic = argc > 1 ? argv[1] : "";
  if (topic == "compose") {
    std::cout << kComposeHelp;
  } else if (topic == "build") {
    std::cout << kBuildHelp;
  } else if (topic == "serve") {
    char name[] = "serve";
    char flag[] = "--help";
    char* args[] = {name, flag, nullptr};
    return serve(2, args);
  } else {
    std::cout << kUsage;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError(kUsage);
  std::string_view command = argv[1];
  if (isHelpFlag(command)) return help(argc - 1, argv + 1);
  if (command == "help") return help(argc - 1, argv + 1);
  if (command == "compose") return compose(argc - 1, argv + 1);
  if (command == "build") return build(argc - 1, argv + 1);
  if (command == "serve") return serve(argc - 1, argv + 1);
  std::cerr << "kel: unknown command '" << command << "'\n\n" << kUsage;
  return 2;
}
