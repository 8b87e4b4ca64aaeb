/*
 * Flushes a folder tree by syncing each file system it spans once rather than each file. flushTree
 * opens the root and reads its device from the open descriptor. collectFileSystems then walks
 * every subfolder without following links, keeping one open descriptor and its path per device. A
 * syncfs on each kept descriptor finishes the job. Every step goes through currentFileSystem, and
 * any failure except an entry vanishing mid-walk throws filesystem_error naming the path.
 */
#include "base/flush_tree.h"

#include "base/file_descriptor.h"
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace kel {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throwFlushError(const fs::path& path, int error) {
  throw fs::filesystem_error("cannot flush", path, std::error_code(error, std::generic_category()));
}

// A folder of each file system below `folder` (a mount point inside the tree
// brings another), by device.
void collectFileSystems(FileDescriptor folder, const fs::path& path, dev_t device,
                        std::map<dev_t, std::pair<FileDescriptor, fs::path>>& found) {
  FileSystem& files = currentFileSystem();
  std::vector<std::string> names;
  if (files.names(folder.get(), names) != 0) throwFlushError(path, errno);
  for (const std::string& name : names) {
    struct ::stat info {};
    // AT_SYMLINK_NOFOLLOW makes a link fail the folder check below, so no link can pull in a file
    // system outside the tree.
    if (files.stat(folder.get(), name.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      throwFlushError(path / name, errno);
    }
    if (!S_ISDIR(info.st_mode)) continue;
    // O_NOFOLLOW makes a folder replaced by a link since the stat fail to open instead of being
    // entered.
    FileDescriptor inner(
        files.open(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    if (!inner) {
      if (errno == ENOENT) continue;
      throwFlushError(path / name, errno);
    }
    // Passes the entry's own device, so a mount point is filed under the file system mounted
    // there.
    collectFileSystems(std::move(inner), path / name, info.st_dev, found);
  }
  // Subfolders record before their parent, and the first descriptor recorded for a device is kept;
  // the map owns it until the flush.
  if (!found.contains(device)) found.emplace(device, std::make_pair(std::move(folder), path));
}

}  // namespace

void flushTree(const fs::path& folder) {
  FileSystem& files = currentFileSystem();
  FileDescriptor fd(files.open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd) throwFlushError(folder, errno);
  struct ::stat info {};
  // An empty path with AT_EMPTY_PATH stats the descriptor just opened, so the device is that of
  // the folder actually reached.
  if (files.stat(fd.get(), "", info, AT_EMPTY_PATH) != 0) throwFlushError(folder, errno);
  std::map<dev_t, std::pair<FileDescriptor, fs::path>> found;
  collectFileSystems(std::move(fd), folder, info.st_dev, found);
  // Devices are flushed in ascending device order; the first failure throws and leaves later
  // devices unflushed.
  for (const auto& [device, where] : found) {
    if (files.flushAll(where.first.get()) != 0) throwFlushError(where.second, errno);
  }
}

}  // namespace kel
