/*
 * Walks a folder tree depth-first with an explicit stack. On POSIX it lists each folder with open,
 * fdopendir and readdir and makes one fstatat per entry; on Windows it uses std::filesystem. Each
 * folder is entered once, keyed by device and inode or by canonical path, so link cycles end. The
 * visitor decides whether each folder is entered and receives every other entry with its stamp.
 * snapshotFileTree builds a path-to-stamp map from that walk, and diffSnapshots turns two such
 * maps into watch events.
 */
#include "dev_loop/file_tree_snapshot.h"

#include <set>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kel {
namespace fs = std::filesystem;

namespace {

// With no stopRequested set, the walk is never stopped early.
bool stopped(const FileTreeVisitor& visitor) {
  return visitor.stopRequested && visitor.stopRequested();
}

#ifdef _WIN32

using FolderIdentity = std::wstring;

struct PendingFolder {
  fs::path path;
  fs::path realPath;
};

#else

using FolderIdentity = std::pair<std::uintmax_t, std::uintmax_t>;  // device, inode

struct PendingFolder {
  fs::path path;
  fs::path realPath;
  FolderIdentity identity;
};

FileStamp stampFrom(const struct ::stat& info) {
  // The stamp combines whole seconds and nanoseconds; for example, 2 s and 5 ns give 2000000005.
  // Size counts only for regular files.
  return FileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<std::int64_t>(info.st_mtim.tv_nsec),
                   S_ISREG(info.st_mode) ? static_cast<std::uintmax_t>(info.st_size) : 0u};
}

FolderIdentity identityOf(const struct ::stat& info) {
  // Device plus inode identifies a folder whatever path reached it, which is what stops a link
  // cycle.
  return {static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino)};
}

// Whether a listed entry is a symbolic link: its type as the listing gave it,
// asked of the file system only where the listing does not tell.
bool isLink(int folder, const dirent& entry) {
  // Some file systems report DT_UNKNOWN; only then does this spend a stat, with links not
  // followed.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_LNK;
  struct ::stat info {};
  return ::fstatat(folder, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Closes a listing however the loop over it ends.
struct Listing {
  DIR* dir = nullptr;
  ~Listing() {
    // After a successful fdopendir the DIR owns the descriptor, so closedir closes it too.
    if (dir != nullptr) ::closedir(dir);
  }
};

#endif

}  // namespace

#ifdef _WIN32

std::optional<FileStamp> stampOf(const fs::path& file) {
  std::error_code error;
  // A file that cannot be read yields no stamp and is left out of the walk.
  const auto modified = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  std::uintmax_t size = 0;
  if (fs::is_regular_file(file, error)) {
    size = fs::file_size(file, error);
    if (error) return std::nullopt;
  }
  // The nanosecond count is only compared with other stamps, never read as a calendar time.
  return FileStamp{
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count(),
      size};
}

void walkFileTree(const fs::path& root, const FileTreeVisitor& visitor) {
  std::set<FolderIdentity> visited;
  std::vector<PendingFolder> pending{{root, realPathOf(root)}};
  while (!pending.empty() && !stopped(visitor)) {
    const PendingFolder folder = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    auto canonical = fs::canonical(folder.path, error);
    // Identity is checked when a folder is popped. A folder that can no longer be canonicalised,
    // or one seen already, is skipped.
    if (error || !visited.insert(canonical.native()).second) continue;
    if (!visitor.onFolder(folder.path, folder.realPath)) continue;
    fs::directory_iterator entry(folder.path, error);
    for (; !error && entry != fs::directory_iterator() && !stopped(visitor);
         entry.increment(error)) {
      std::error_code typeError;
      if (entry->is_directory(typeError)) {
        // is_directory follows links, so a link to a folder is entered like a folder.
        pending.push_back({entry->path(), realPathOf(entry->path())});
      } else if (auto stamp = stampOf(entry->path())) {
        visitor.onFile(entry->path(), *stamp);
        if (visitor.onFileLink && entry->is_symlink(typeError)) visitor.onFileLink(entry->path());
      }
    }
  }
}

#else

std::optional<FileStamp> stampOf(const fs::path& file) {
  struct ::stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return stampFrom(info);
}

void walkFileTree(const fs::path& root, const FileTreeVisitor& visitor) {
  struct ::stat rootInfo {};
  // A missing root, or a root that is not a folder, visits nothing, which gives an empty snapshot.
  if (::stat(root.c_str(), &rootInfo) != 0 || !S_ISDIR(rootInfo.st_mode)) return;
  std::set<FolderIdentity> visited;
  std::vector<PendingFolder> pending{{root, realPathOf(root), identityOf(rootInfo)}};
  while (!pending.empty() && !stopped(visitor)) {
    const PendingFolder folder = std::move(pending.back());
    pending.pop_back();
    if (!visited.insert(folder.identity).second) continue;  // reached again through a link
    // Before listing, so a watch set up here misses nothing listed later.
    if (!visitor.onFolder(folder.path, folder.realPath)) continue;
    const int fd = ::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;  // gone, or not readable: it lists nothing
    // If fdopendir fails, the descriptor is still open and is closed here; on success, Listing
    // closes it.
    Listing listing{::fdopendir(fd)};
    if (listing.dir == nullptr) {
      ::close(fd);
      continue;
    }
    while (const dirent* entry = ::readdir(listing.dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      // Returning mid-listing is safe for the DIR, because Listing's destructor closes it.
      if (stopped(visitor)) return;
      // The one stat of this entry, links followed: type, stamp and identity.
      struct ::stat info {};
      // Flags 0 follow links, so a link to a folder is treated as a folder and a link to a file
      // gets its target's stamp.
      if (::fstatat(fd, entry->d_name, &info, 0) != 0) continue;  // vanished, or a broken link
      fs::path path = folder.path / name;
      if (!S_ISDIR(info.st_mode)) {
        visitor.onFile(path, stampFrom(info));
        // The link check costs nothing unless onFileLink is set, and it stats only when d_type is
        // unknown.
        if (visitor.onFileLink && isLink(fd, *entry)) visitor.onFileLink(path);
        continue;
      }
      // Below a real folder, a folder that is no link has a real path for free.
      fs::path realPath = entry->d_type == DT_DIR ? folder.realPath / name : realPathOf(path);
      // Pushed, not entered now, so folders are listed last in, first out: depth-first.
      pending.push_back({std::move(path), std::move(realPath), identityOf(info)});
    }
  }
}

#endif

FileTreeSnapshot snapshotFileTree(const fs::path& root, const IgnoredFolders* ignored,
                                  std::function<bool()> stopRequested) {
  FileTreeSnapshot snapshot;
  FileTreeVisitor visitor;
  visitor.onFolder = [ignored](const fs::path&, const fs::path& realFolder) {
    // Only permanent entries keep a folder out, not timed scopes; anyForGood saves the per-folder
    // lookup when there are none.
    return ignored == nullptr || !ignored->anyForGood() || !ignored->coversForGood(realFolder);
  };
  visitor.onFile = [&snapshot](const fs::path& file, const FileStamp& stamp) {
    // Captures by reference, which is sound because the walk finishes before snapshot is returned.
    snapshot.emplace(file, stamp);
  };
  visitor.stopRequested = std::move(stopRequested);
  walkFileTree(root, visitor);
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
  // Removals come first, then additions, then modifications, each in map order. For example,
  // before {a, b} and after {b changed, c} give remove a, add c, modify b.
  removed.insert(removed.end(), added.begin(), added.end());
  removed.insert(removed.end(), modified.begin(), modified.end());
  return removed;
}

}  // namespace kel
