/*
 * Says in one sentence why a path given to a command cannot serve, or nothing when it can:
 * `whyNotAFolder` asks stat, which follows links, and sorts its failures, and
 * `whyTargetIsNotAllowed` asks whether two paths name the same folder.
 */
#include "cli/folder_checks.h"

#include "base/path_text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kel::cli {

namespace fs = std::filesystem;

std::optional<std::string> whyNotAFolder(const fs::path& path) {
  struct ::stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // errno is saved at once, before utf8Path or string building can change it.
    const int error = errno;
    // ENOTDIR means a part of the path is a file ("notes.txt/system"), which also counts as not
    // existing.
    if (error == ENOENT || error == ENOTDIR) return utf8Path(path) + " does not exist";
    return utf8Path(path) + " cannot be looked at: " + std::strerror(error);
  }
  if (!S_ISDIR(info.st_mode)) return utf8Path(path) + " is not a folder";
  return std::nullopt;
}

std::optional<std::string> whyTargetIsNotAllowed(const fs::path& input, const fs::path& target) {
  std::error_code error;
  // With an error_code, equivalent gives false when either path cannot be looked at, so a TARGET
  // that does not exist yet passes.
  if (!fs::equivalent(input, target, error)) return std::nullopt;
  return "TARGET " + utf8Path(target) +
         " is the INPUT folder itself; builds would write among the sources they read. Choose "
         "another folder (one inside INPUT will do).";
}

}  // namespace kel::cli
