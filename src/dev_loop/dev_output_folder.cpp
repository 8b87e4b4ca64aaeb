#include "dev_loop/dev_output_folder.h"

#include "base/path_text.h"
#include "shared/general_error.h"

#include <cstdlib>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace kel {
namespace fs = std::filesystem;

namespace {

constexpr char kApplicationFolderName[] = "kel-devtool";

std::string environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

fs::path workbenchApplicationSupportDirectory() {
#if defined(_WIN32)
  const std::string appData = environmentText("APPDATA");
  if (appData.empty()) throw GeneralError("This system has no per-user application data folder");
  return pathFromUtf8(appData) / kApplicationFolderName;
#else
  std::string home = environmentText("HOME");
  if (home.empty()) {
    if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
      home = user->pw_dir;
    }
  }
#if defined(__APPLE__)
  if (home.empty()) throw GeneralError("This system has no per-user application data folder");
  return fs::path(home) / "Library" / "Application Support" / kApplicationFolderName;
#else
  // The XDG base directories: a relative XDG_DATA_HOME is to be ignored.
  std::string dataHome = environmentText("XDG_DATA_HOME");
  if (dataHome.empty() || dataHome.front() != '/') {
    if (home.empty()) throw GeneralError("This system has no per-user application data folder");
    dataHome = home + "/.local/share";
  }
  return fs::path(dataHome) / kApplicationFolderName;
#endif
#endif
}

fs::path devOutputFolderIn(const fs::path& appSupportDir) {
  fs::path folder = appSupportDir / "dev_output";
  if (!fs::exists(folder)) fs::create_directories(folder);
  return folder;
}

void deleteFolderEntries(const fs::path& folder) {
  // List first: deleting while reading the same listing may skip entries.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  for (const auto& entry : entries) fs::remove_all(entry);  // does not follow links
}

}  // namespace kel
