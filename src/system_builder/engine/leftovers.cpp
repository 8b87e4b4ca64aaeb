/*
 * Removes from a folder the regular files whose temporary-name tag is one of the tags a Leftovers
 * holds. removeFrom opens the folder once, lists its names, and passes each match to
 * removeRegularFile relative to that open descriptor; the static remove uses the same helper for
 * one full path. Missing entries and entries that are not regular files are skipped. Any other
 * failure throws filesystem_error with the path.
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

// Removes `name` in the open folder when it is a regular file; true when it
// was one. With `onlyTell` it stays.
bool removeRegularFile(int folder, const char* name, const fs::path& path, bool onlyTell) {
  FileSystem& files = currentFileSystem();
  struct ::stat info {};
  // Links are not followed, so a symbolic link with a leftover name is neither removed nor
  // followed to its target.
  if (files.stat(folder, name, info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throwClearError(path, errno);
  }
  if (!S_ISREG(info.st_mode)) return false;
  if (onlyTell) return true;
  if (files.remove(folder, name) != 0) {
    // An entry that vanished between the look and the removal counts as not removed, not as an
    // error.
    if (errno == ENOENT) return false;
    throwClearError(path, errno);
  }
  return true;
}

}  // namespace

Leftovers::Leftovers(std::vector<std::string> tags) : tags_(std::move(tags)) {}

bool Leftovers::isLeftover(std::string_view fileName) const {
  // With no tags no name can match, so the name is not even parsed.
  if (tags_.empty()) return false;
  const std::optional<std::string_view> tag = temporaryTagOf(fileName);
  return tag && std::find(tags_.begin(), tags_.end(), *tag) != tags_.end();
}

void Leftovers::removeFrom(const fs::path& folder,
                           const std::function<void(const fs::path&)>& removed,
                           bool onlyTell) const {
  // Nothing to look for: the folder is not even listed.
  if (tags_.empty()) return;
  FileSystem& files = currentFileSystem();
  const FileDescriptor fd(files.open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd) {
    // ENOTDIR means a file stands where the folder would be, so there is nothing inside it to
    // clear.
    if (errno == ENOENT || errno == ENOTDIR) return;
    throwClearError(folder, errno);
  }
  std::vector<std::string> names;
  if (files.names(fd.get(), names) != 0) throwClearError(folder, errno);
  for (const std::string& name : names) {
    if (!isLeftover(name)) continue;
    const fs::path file = folder / name;
    // The callback hears only of regular files; with onlyTell these are the files that would have
    // been removed.
    if (removeRegularFile(fd.get(), name.c_str(), file, onlyTell) && removed) removed(file);
  }
}

bool Leftovers::remove(const fs::path& file, bool onlyTell) {
  return removeRegularFile(AT_FDCWD, file.c_str(), file, onlyTell);
}

}  // namespace kel
