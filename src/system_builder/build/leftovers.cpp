/*
 * Finds and deletes leftover temporary files. A name is a leftover when temporaryTagOf gives it a
 * tag that is among those passed in. removeFrom lists one folder and removes the matching names
 * that are regular files; remove deletes one path under the same regular-file rule. Any failure
 * other than absence throws filesystem_error.
 */
#include "leftovers.h"

#include "base/atomic_file.h"
#include "base/file_descriptor.h"
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kel {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throwClearError(const fs::path& path, int error) {
  throw fs::filesystem_error("cannot clear leftovers in", path,
                             std::error_code(error, std::generic_category()));
}

// Removes `name` in the open folder when it is a regular file.
void removeRegularFile(int folder, const char* name, const fs::path& path) {
  FileSystem& files = fileSystem();
  struct ::stat info {};
  // With AT_SYMLINK_NOFOLLOW a symlink is judged as itself, so it is not regular and is left, and
  // its target is never touched.
  if (files.stat(folder, name, info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throwClearError(path, errno);
  }
  if (!S_ISREG(info.st_mode)) return;
  // A file gone between the stat and the remove counts as removed.
  if (files.remove(folder, name) != 0 && errno != ENOENT) throwClearError(path, errno);
}

}  // namespace

Leftovers::Leftovers(std::vector<std::string> tags) : tags_(std::move(tags)) {}

bool Leftovers::isLeftover(std::string_view fileName) const {
  // With no tags, no name is a leftover.
  if (tags_.empty()) return false;
  const std::optional<std::string_view> tag = temporaryTagOf(fileName);
  return tag && std::find(tags_.begin(), tags_.end(), *tag) != tags_.end();
}

void Leftovers::removeFrom(const fs::path& folder) const {
  // Nothing to look for: the folder is not even listed.
  if (tags_.empty()) return;
  FileSystem& files = fileSystem();
  const FileDescriptor fd(files.open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd) {
    // A folder that is missing, or is not a folder, has nothing to clear.
    if (errno == ENOENT || errno == ENOTDIR) return;
    throwClearError(folder, errno);
  }
  std::vector<std::string> names;
  if (files.names(fd.get(), names) != 0) throwClearError(folder, errno);
  for (const std::string& name : names) {
    if (isLeftover(name)) removeRegularFile(fd.get(), name.c_str(), folder / name);
  }
}

void Leftovers::remove(const fs::path& file) {
  removeRegularFile(AT_FDCWD, file.c_str(), file);
}

}  // namespace kel
