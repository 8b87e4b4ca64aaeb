#include "dev_loop/file_tree_snapshot.h"

#include <set>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kel {
namespace fs = std::filesystem;

std::optional<FileStamp> stampOf(const fs::path& file) {
  std::error_code error;
  const auto modified = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  std::uintmax_t size = 0;
  if (fs::is_regular_file(file, error)) {
    size = fs::file_size(file, error);
    if (error) return std::nullopt;
  }
  return FileStamp{
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count(),
      size};
}

namespace {

#ifdef _WIN32
using FolderIdentity = std::wstring;
#else
using FolderIdentity = std::pair<std::uintmax_t, std::uintmax_t>;  // device, inode
#endif

// Identity of a folder as the file system knows it, to visit each one once.
std::optional<FolderIdentity> folderIdentity(const fs::path& folder) {
#ifdef _WIN32
  std::error_code error;
  auto canonical = fs::canonical(folder, error);
  if (error) return std::nullopt;
  return canonical.native();
#else
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::nullopt;
  return std::pair<std::uintmax_t, std::uintmax_t>(info.st_dev, info.st_ino);
#endif
}

}  // namespace

void walkFileTree(const fs::path& root, const std::function<bool(const fs::path&)>& onFolder,
                  const std::function<void(const fs::path&)>& onFile,
                  const std::function<void(const fs::path&)>& onFileLink) {
  std::set<FolderIdentity> visited;
  std::vector<fs::path> pending{root};
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    const auto identity = folderIdentity(folder);
    if (!identity || !visited.insert(*identity).second) continue;
    // Before listing, so a watch set up here misses nothing listed later.
    if (!onFolder(folder)) continue;
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
      std::error_code typeError;
      if (entry->is_directory(typeError)) {  // follows links
        pending.push_back(entry->path());
      } else {
        onFile(entry->path());
        // The entry's type as the listing gave it: no further call, mostly.
        if (onFileLink && entry->is_symlink(typeError)) onFileLink(entry->path());
      }
    }
  }
}

FileTreeSnapshot snapshotFileTree(const fs::path& root, const IgnoredFolders* ignored) {
  FileTreeSnapshot snapshot;
  walkFileTree(
      root,
      [ignored](const fs::path& folder) {
        return ignored == nullptr || !ignored->anyForGood() ||
               !ignored->coversForGood(realPathOf(folder));
      },
      [&snapshot](const fs::path& file) {
        if (auto stamp = stampOf(file)) snapshot.emplace(file, *stamp);
      });
  return snapshot;
}

std::vector<WatchEvent> diffSnapshots(const FileTreeSnapshot& before,
                                      const FileTreeSnapshot& after) {
  std::vector<WatchEvent> removed, added, modified;
  for (const auto& [path, stamp] : before) {
    if (!after.contains(path)) removed.push_back({WatchChange::remove, path});
  }
  for (const auto& [path, stamp] : after) {
    const auto old = before.find(path);
    if (old == before.end()) {
      added.push_back({WatchChange::add, path});
    } else if (!(old->second == stamp)) {
      modified.push_back({WatchChange::modify, path});
    }
  }
  removed.insert(removed.end(), added.begin(), added.end());
  removed.insert(removed.end(), modified.begin(), modified.end());
  return removed;
}

}  // namespace kel
