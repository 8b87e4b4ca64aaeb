/*
 * Finds the per-user application-support folder for the platform and the dev output folder below
 * it. On Windows it uses APPDATA, on macOS HOME's Library/Application Support, and elsewhere the
 * XDG data folder, with .local/share as the fallback. When the platform yields no base folder it
 * throws GeneralError instead of returning a relative path.
 */
#include "dev_loop/dev_output_folder.h"

#include "base/path_text.h"
#include "base/user_folders.h"
#include "shared/general_error.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace kel {
namespace fs = std::filesystem;

namespace {

constexpr char kApplicationFolderName[] = "kel-devtool";

#if defined(_WIN32) || defined(__APPLE__)
// An unset variable comes back as an empty string, so callers treat unset and empty alike and
// throw.
std::string environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}
#endif

}  // namespace

fs::path workbenchApplicationSupportDirectory() {
#if defined(_WIN32)
  const std::string appData = environmentText("APPDATA");
  if (appData.empty()) throw GeneralError("This system has no per-user application data folder");
  return pathFromUtf8(appData) / kApplicationFolderName;
#else
#if defined(__APPLE__)
  std::string home = environmentText("HOME");
  if (home.empty()) throw GeneralError("This system has no per-user application data folder");
  return fs::path(home) / "Library" / "Application Support" / kApplicationFolderName;
#else
  // Unlike the other two branches, the absence check here is on the optional, not on an empty
  // string.
  const std::optional<fs::path> dataHome = xdgBaseFolder("XDG_DATA_HOME", ".local/share");
  if (!dataHome) throw GeneralError("This system has no per-user application data folder");
  return *dataHome / kApplicationFolderName;
#endif
#endif
}

fs::path devOutputFolderIn(const fs::path& appSupportDir) {
  fs::path folder = appSupportDir / "dev_output";
  // Because the check runs on every call, a folder deleted by hand is made again, parents
  // included; create_directories throws std::filesystem::filesystem_error when it cannot.
  if (!fs::exists(folder)) fs::create_directories(folder);
  return folder;
}

}  // namespace kel
