#include "dev_loop/output_clearing.h"

#include "base/file_descriptor.h"
#include "base/file_system.h"
#include "system_builder/engine/build.h"
#include "system_builder/engine/target_lock.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

namespace kel {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throwClearError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::vector<std::string> namesIn(int folder, const fs::path& path) {
  std::vector<std::string> names;
  if (currentFileSystem().names(folder, names) != 0)
    throwClearError("cannot list folder", path, errno);
  return names;
}

// Deletes `name` in the open folder `parent` and everything below it, links
// not followed. False when `stop` ended it first. An entry that is gone
// already counts as deleted.
bool deleteEntry(int parent, const std::string& name, const fs::path& path,
                 const std::stop_token& stop) {
  FileSystem& files = currentFileSystem();
  struct ::stat info {};
  if (files.stat(parent, name.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    throwClearError("cannot delete", path, errno);
  }
  const bool isFolder = S_ISDIR(info.st_mode);
  if (isFolder) {
    const FileDescriptor folder(
        files.open(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) throwClearError("cannot delete", path, errno);
    for (const auto& child : namesIn(folder.get(), path)) {
      if (stop.stop_requested()) return false;
      if (!deleteEntry(folder.get(), child, path / child, stop)) return false;
    }
  }
  if (stop.stop_requested()) return false;
  if (files.remove(parent, name.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) {
    throwClearError("cannot delete", path, errno);
  }
  return true;
}

}  // namespace

ClearOutcome clearOutputFolder(const fs::path& folder, std::stop_token stop,
                               const std::function<void(const std::string&)>& notice) {
  // Held until the last entry is gone: a build that starts meanwhile, here
  // or in another process, waits for it, and this waits for a running one.
  std::optional<TargetLock> lock;
  try {
    lock.emplace(folder, notice, stop);
  } catch (const BuildCancelled&) {
    return ClearOutcome::cancelled;
  }
  const FileDescriptor listed(
      currentFileSystem().open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) throwClearError("cannot list folder", folder, errno);
  // Listed whole first: deleting while reading the same listing may skip entries.
  for (const auto& name : namesIn(listed.get(), folder)) {
    if (stop.stop_requested()) return ClearOutcome::cancelled;
    if (!deleteEntry(listed.get(), name, folder / name, stop)) return ClearOutcome::cancelled;
  }
  return ClearOutcome::cleared;
}

}  // namespace kel
