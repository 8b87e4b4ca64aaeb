#include "folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kel {

std::vector<FolderEntry> readFolder(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view)>& wanted) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw std::filesystem::filesystem_error("cannot list folder", folder,
                                            std::error_code(errno, std::generic_category()));
  }
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    throw std::filesystem::filesystem_error("cannot list folder", folder,
                                            std::error_code(error, std::generic_category()));
  }
  std::vector<FolderEntry> entries;
  errno = 0;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    if (wanted && !wanted(name)) continue;
    FolderEntry entry;
    entry.name = std::string(name);
    struct stat info {};
    if (::fstatat(fd, item->d_name, &info, 0) != 0) {
      entry.kind = FolderEntry::missing;
    } else {
      entry.kind = S_ISREG(info.st_mode)   ? FolderEntry::file
                   : S_ISDIR(info.st_mode) ? FolderEntry::folder
                                           : FolderEntry::other;
      entry.identity = fileIdentityFrom(info);
    }
    entries.push_back(std::move(entry));
    errno = 0;
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) {
    throw std::filesystem::filesystem_error("cannot list folder", folder,
                                            std::error_code(error, std::generic_category()));
  }
  return entries;
}

}  // namespace kel
