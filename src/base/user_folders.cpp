/*
 * Finds an XDG base folder: the variable's value when absolute, else belowHome under an absolute
 * HOME or the password entry's home folder.
 */
#include "base/user_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kel {

std::optional<std::filesystem::path> xdgBaseFolder(const char* variable,
                                                   std::string_view belowHome) {
  if (const char* set = std::getenv(variable); set != nullptr && set[0] == '/')
    return std::filesystem::path(set);
  const char* home = std::getenv("HOME");
  // A relative HOME is passed over for getpwuid's entry.
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home) / belowHome;
}

}  // namespace kel
