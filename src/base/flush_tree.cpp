#include "base/flush_tree.h"

#include "base/file_descriptor.h"
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace kel {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throwFlushError(const fs::path& path, int error) {
  throw fs::filesystem_error("cannot flush", path, std::error_code(error, std::generic_category()));
}

// Files first, then the folder that names them.
void flushFolder(int folder, const fs::path& path) {
  FileSystem& files = fileSystem();
  std::vector<std::string> names;
  if (files.names(folder, names) != 0) throwFlushError(path, errno);
  for (const std::string& name : names) {
    struct ::stat info {};
    if (files.stat(folder, name.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone since it was listed
      throwFlushError(path / name, errno);
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
    const int flags = O_RDONLY | O_NOFOLLOW | (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0);
    const FileDescriptor fd(files.open(folder, name.c_str(), flags));
    if (!fd) {
      if (errno == ENOENT) continue;
      throwFlushError(path / name, errno);
    }
    if (S_ISDIR(info.st_mode)) {
      flushFolder(fd.get(), path / name);
    } else if (files.flush(fd.get()) != 0) {
      throwFlushError(path / name, errno);
    }
  }
  if (files.flush(folder) != 0) throwFlushError(path, errno);
}

}  // namespace

void flushTree(const fs::path& folder) {
  const FileDescriptor fd(fileSystem().open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd) throwFlushError(folder, errno);
  flushFolder(fd.get(), folder);
}

}  // namespace kel
