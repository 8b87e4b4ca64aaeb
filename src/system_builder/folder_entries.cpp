/*
 * Lists a folder through its descriptor. readdir collects the wanted names, each marked missing.
 * Only when the listing ends without error is each name looked up with fstatat, links followed, to
 * fill in its kind and identity. Large listings split these lookups across threads that write to
 * disjoint slices of the one vector.
 */
#include "folder_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <thread>

#include "base/thread_count.h"

namespace kel {
namespace {

void lookAt(int folder, FolderEntry& entry) {
  struct stat info {};
  // A failed lookup leaves the entry missing, which covers a dangling link and an entry removed
  // since it was listed.
  if (::fstatat(folder, entry.name.c_str(), &info, 0) != 0) return;  // missing
  entry.kind = S_ISREG(info.st_mode)   ? FolderEntry::file
               : S_ISDIR(info.st_mode) ? FolderEntry::folder
                                       : FolderEntry::other;
  entry.identity = fileIdentityFrom(info);
}

// Large folders are looked at by all cores at once: each look is a system
// call that waits on nothing but the kernel.
void lookAt(int folder, std::vector<FolderEntry>& entries) {
  constexpr std::size_t kPerThread = 2048;
  // One thread per 2048 entries, capped by the hardware. For 5000 entries: 3 threads with a share
  // of 1667; helpers take 1667 to 3333 and 3334 to 4999, and this thread takes 0 to 1666.
  const std::size_t threads =
      std::min<std::size_t>(hardwareThreadCount(), entries.size() / kPerThread + 1);
  const std::size_t share = (entries.size() + threads - 1) / std::max<std::size_t>(threads, 1);
  // The jthreads join when helpers goes out of scope, so every entry is filled before this
  // function returns.
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    helpers.emplace_back([&, t] {
      const std::size_t end = std::min(entries.size(), (t + 1) * share);
      for (std::size_t i = t * share; i < end; ++i) lookAt(folder, entries[i]);
    });
  }
  for (std::size_t i = 0; i < std::min(entries.size(), share); ++i) lookAt(folder, entries[i]);
}

}  // namespace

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
  // readdir reports an error only through errno with a null result, so errno is cleared before
  // each call.
  errno = 0;
  while (const dirent* item = ::readdir(listing)) {
    const std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    if (wanted && !wanted(name)) continue;
    entries.push_back(FolderEntry{std::string(name), FolderEntry::missing, {}});
    errno = 0;
  }
  const int error = errno;
  if (error == 0) lookAt(fd, entries);
  ::closedir(listing);
  if (error != 0) {
    throw std::filesystem::filesystem_error("cannot list folder", folder,
                                            std::error_code(error, std::generic_category()));
  }
  return entries;
}

}  // namespace kel
