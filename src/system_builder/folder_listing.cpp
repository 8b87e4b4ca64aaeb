/*
 * Lists folders for the build with links followed. Each entry is stat'ed: dangling ones are
 * dropped, and looping links are warned about and dropped. A folder is kept only when the scope
 * does not exclude it and it is not already on the walk. FolderWalks chain through parent
 * pointers, so a child must not outlive the walk it came from. The scope excludes the build's
 * target when it differs from the input.
 */
#include "folder_listing.h"

#include "base/console.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace kel {
namespace fs = std::filesystem;
namespace {

enum class StatOutcome { found, missing, looping };

// stat(2), links followed. A dangling link (or an entry gone since it was
// listed) is `missing`; other failures throw.
StatOutcome statFollowingLinks(const fs::path& path, struct stat& info) {
  if (::stat(path.c_str(), &info) == 0) return StatOutcome::found;
  const int error = errno;
  // ENOTDIR, where a path component is no longer a folder, is treated like a removed entry.
  if (error == ENOENT || error == ENOTDIR) return StatOutcome::missing;
  if (error == ELOOP) return StatOutcome::looping;
  throw fs::filesystem_error("cannot tell what the path names", path,
                             std::error_code(error, std::generic_category()));
}

FileIdentity identityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino};
}

void reportLoopingLink(const fs::path& path) {
  consoleLine("[builder][WARN] Skipping looping link at " + path.string());
}

std::optional<FileIdentity> folderIdentity(const fs::path& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  return identityOf(info);
}

void collectFiles(const FolderWalk& walk, std::vector<ListedEntry>& files) {
  for (ListedEntry& entry : walk.list()) {
    if (entry.isFolder) {
      // Files come out in listing order, depth first: a subfolder's files are appended at the
      // point where that subfolder was listed.
      collectFiles(walk.into(entry), files);
    } else {
      files.push_back(std::move(entry));
    }
  }
}

}  // namespace

ListingScope ListingScope::forBuild(const fs::path& input, const fs::path& target) {
  ListingScope scope;
  const std::optional<FileIdentity> inputFolder = folderIdentity(input);
  if (!inputFolder) return scope;  // listing the input reports why
  std::error_code ignored;
  // The target is created here, with errors ignored, so that it has an identity to exclude; if it
  // still cannot be seen, nothing is excluded.
  fs::create_directories(target, ignored);
  const std::optional<FileIdentity> targetFolder = folderIdentity(target);
  // A target that is the input folder itself is not excluded, or the whole input would vanish from
  // listings.
  if (targetFolder && *targetFolder != *inputFolder) scope.exclude(*targetFolder);
  return scope;
}

bool ListingScope::excludes(FileIdentity folder) const {
  return std::find(excluded_.begin(), excluded_.end(), folder) != excluded_.end();
}

FolderWalk::FolderWalk(fs::path root, const ListingScope& scope)
    : folder_(std::move(root)), identity_(folderIdentity(folder_)), scope_(&scope) {}

FolderWalk::FolderWalk(fs::path folder, FileIdentity identity, const FolderWalk* parent)
    : folder_(std::move(folder)), identity_(identity), parent_(parent), scope_(parent->scope_) {}

FolderWalk FolderWalk::into(const ListedEntry& folder) const {
  return FolderWalk(folder.path, folder.identity, this);
}

bool FolderWalk::isOnWalk(FileIdentity folder) const {
  // Climbs the parents from this folder to the root; a folder reached again through a link is a
  // cycle.
  for (const FolderWalk* walk = this; walk != nullptr; walk = walk->parent_) {
    if (walk->identity_ == folder) return true;
  }
  return false;
}

std::vector<ListedEntry> FolderWalk::list(const EntryFilter& wanted) const {
  std::vector<ListedEntry> entries;
  for (const fs::directory_entry& item : fs::directory_iterator(folder_)) {
    const fs::path& path = item.path();
    if (wanted && !wanted(path)) continue;
    struct stat info {};
    const StatOutcome outcome = statFollowingLinks(path, info);
    if (outcome == StatOutcome::missing) continue;
    if (outcome == StatOutcome::looping) {
      reportLoopingLink(path);
      continue;
    }
    const FileIdentity identity = identityOf(info);
    // Only folders and regular files are listed; anything else, such as a socket or device, is
    // dropped.
    if (S_ISDIR(info.st_mode)) {
      if (scope_->excludes(identity)) continue;
      if (isOnWalk(identity)) {
        consoleLine("[builder][WARN] Skipping link cycle at " + path.string());
        continue;
      }
      entries.push_back({path, true, identity, 0, 0});
    } else if (S_ISREG(info.st_mode)) {
      const std::int64_t modified =
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
      entries.push_back(
          {path, false, identity, static_cast<std::uintmax_t>(info.st_size), modified});
    }
  }
  return entries;
}

std::vector<ListedEntry> listFolder(const fs::path& folder, const ListingScope& scope,
                                    const EntryFilter& wanted) {
  return FolderWalk(folder, scope).list(wanted);
}

std::vector<ListedEntry> listFilesBelow(const fs::path& folder, const ListingScope& scope) {
  std::vector<ListedEntry> files;
  collectFiles(FolderWalk(folder, scope), files);
  return files;
}

PathKind probePath(const fs::path& path, const ListingScope& scope, LoopWarning loopWarning) {
  struct stat info {};
  switch (statFollowingLinks(path, info)) {
    case StatOutcome::missing:
      return PathKind::missing;
    case StatOutcome::looping:
      if (loopWarning == LoopWarning::print) reportLoopingLink(path);
      // A looping link reads as missing; the warning is printed only when asked for.
      return PathKind::missing;
    case StatOutcome::found:
      break;
  }
  if (S_ISDIR(info.st_mode)) {
    // An excluded folder, such as the target, reads as missing here, just as it is absent from
    // listings.
    return scope.excludes(identityOf(info)) ? PathKind::missing : PathKind::folder;
  }
  return S_ISREG(info.st_mode) ? PathKind::regularFile : PathKind::other;
}

}  // namespace kel
