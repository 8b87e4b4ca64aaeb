/*
 * Lists folders for the builder. readFolder opens a folder, takes its names, drops those the
 * filter rejects, and stats the rest through the folder's descriptor with links followed,
 * splitting the stats among work-pool threads. FolderWalk::list turns those results into entries,
 * dropping missing names, looping links, non-regular files, excluded folders and folders that
 * close a cycle. The chain of parent walks supplies the identities used to detect cycles.
 * ListingScope holds the folders to leave out; probePath applies the same rules to one path, and
 * lookIntoFolder applies them to a folder without dropping anything.
 */
#include "folder_listing.h"

#include "base/console.h"
#include "base/file_descriptor.h"
#include "base/file_system.h"
#include "base/work_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace kel {
namespace fs = std::filesystem;
namespace {

enum class StatOutcome { found, missing, looping, failed };

// ENOTDIR counts as missing: a path through something that is no longer a folder names nothing.
StatOutcome outcomeOf(int error) {
  if (error == ENOENT || error == ENOTDIR) return StatOutcome::missing;
  if (error == ELOOP) return StatOutcome::looping;
  return StatOutcome::failed;
}

[[noreturn]] void throwUntellable(const fs::path& path, int error) {
  throw fs::filesystem_error("cannot tell what the path names", path,
                             std::error_code(error, std::generic_category()));
}

// stat(2), links followed. A dangling link (or an entry gone since it was
// listed) is `missing`; other failures throw.
StatOutcome statFollowingLinks(const fs::path& path, struct stat& info) {
  if (currentFileSystem().stat(AT_FDCWD, path.c_str(), info) == 0) return StatOutcome::found;
  const int error = errno;
  const StatOutcome outcome = outcomeOf(error);
  if (outcome == StatOutcome::failed) throwUntellable(path, error);
  return outcome;
}

void reportLoopingLink(const fs::path& path) {
  consoleLine("[builder][WARN] Skipping looping link at " + path.string());
}

// Nullopt both when the path names nothing, including a looping link, and when it names something
// other than a folder; other errors throw.
std::optional<FileIdentity> folderIdentity(const fs::path& folder) {
  struct stat info {};
  if (currentFileSystem().stat(AT_FDCWD, folder.c_str(), info) != 0) {
    if (outcomeOf(errno) == StatOutcome::failed) throwUntellable(folder, errno);
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) return std::nullopt;
  return fileIdentityFrom(info);
}

// One name of a folder and what it names.
// Only what a listing needs of the stat: a large folder's worth of them is
// held at once, and fresh memory is not free.
struct Looked {
  std::string name;
  StatOutcome outcome = StatOutcome::missing;
  // The failed stat's errno, kept so the throw happens later on the listing thread rather than
  // inside a work task.
  int error = 0;
  mode_t mode = 0;
  FileIdentity identity;
};

// The name is resolved against the folder's descriptor, so a rename of the folder's path during
// the listing does not redirect it. Each call writes only its own entry, so shares need no
// locking.
void lookAt(int folder, Looked& entry) {
  struct stat info {};
  if (currentFileSystem().stat(folder, entry.name.c_str(), info) == 0) {
    entry.outcome = StatOutcome::found;
    entry.mode = info.st_mode;
    entry.identity = fileIdentityFrom(info);
    return;
  }
  entry.error = errno;
  entry.outcome = outcomeOf(entry.error);
}

// The names of a folder and what each names, read through the folder's
// descriptor: one short lookup per name. A large folder's names are looked at
// by all threads of the current work pool at once; each look waits on
// nothing but the kernel.
std::vector<Looked> readFolder(const fs::path& folder, const EntryFilter& wanted) {
  const auto fail = [&](int error) {
    throw fs::filesystem_error("cannot list folder", folder,
                               std::error_code(error, std::generic_category()));
  };
  const FileDescriptor fd(
      currentFileSystem().open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd) fail(errno);
  std::vector<std::string> names;
  if (currentFileSystem().names(fd.get(), names) != 0) fail(errno);
  std::vector<Looked> entries;
  entries.reserve(names.size());
  for (std::string& name : names) {
    // Rejected names are never stat'd; kept names are moved into their entries.
    if (!wanted || wanted(name)) entries.emplace_back().name = std::move(name);
  }
  // One share for up to 2047 entries and one more per further 2048, capped by the thread count,
  // each share rounded up. For 5000 entries and 8 threads: min(8, 3) = 3 shares of 1667, covering
  // 0–1666, 1667–3333 and 3334–4999.
  constexpr std::size_t kPerThread = 2048;
  const std::size_t shares =
      std::min<std::size_t>(currentWorkThreadCount(), entries.size() / kPerThread + 1);
  const std::size_t share = (entries.size() + shares - 1) / shares;
  const auto lookAtShare = [&](std::size_t t) {
    const std::size_t end = std::min(entries.size(), (t + 1) * share);
    for (std::size_t i = t * share; i < end; ++i) lookAt(fd.get(), entries[i]);
  };
  std::vector<WorkTask> others;
  others.reserve(shares);
  // Share 0 runs on the calling thread; every task is awaited before returning because the tasks
  // capture `fd` and `entries` by reference.
  for (std::size_t t = 1; t < shares; ++t) others.push_back(submitWork([&, t] { lookAtShare(t); }));
  lookAtShare(0);
  for (WorkTask& task : others) task.await();
  return entries;
}

// Each sub-walk is a temporary that lives while its recursion runs, which keeps into's rule that
// the parent walk outlives it. Entries are moved out of each listing.
void collectFiles(const FolderWalk& walk, std::vector<ListedEntry>& files) {
  for (ListedEntry& entry : walk.list()) {
    if (entry.isFolder) {
      collectFiles(walk.into(entry), files);
    } else {
      files.push_back(std::move(entry));
    }
  }
}

}  // namespace

ListingScope ListingScope::forBuild(const fs::path& input, const fs::path& target,
                                    bool makeTarget) {
  ListingScope scope;
  // With no input folder the scope excludes nothing.
  const std::optional<FileIdentity> inputFolder = folderIdentity(input);
  if (!inputFolder) return scope;  // listing the input reports why
  std::optional<FileIdentity> targetFolder = folderIdentity(target);
  if (!targetFolder && makeTarget) {
    // Made first, so that nothing the build writes into it is ever listed;
    // one that cannot be made fails the build where it writes there.
    if (makeFolders(target) == 0) targetFolder = folderIdentity(target);
  }
  // A target that is the input folder itself is not excluded.
  if (targetFolder && !sameFile(*targetFolder, *inputFolder)) scope.exclude(*targetFolder);
  return scope;
}

// A linear scan; forBuild adds at most one folder.
bool ListingScope::excludes(const FileIdentity& folder) const {
  return std::any_of(excluded_.begin(), excluded_.end(),
                     [&](const FileIdentity& excluded) { return sameFile(excluded, folder); });
}

// The root's identity is nullopt when the root is missing or not a folder; isOnWalk then skips it,
// and readFolder throws when it cannot open the root.
FolderWalk::FolderWalk(fs::path root, const ListingScope& scope)
    : folder_(std::move(root)), identity_(folderIdentity(folder_)), scope_(&scope) {}

// The scope pointer is copied down, so every level of one walk uses the same scope.
FolderWalk::FolderWalk(fs::path folder, FileIdentity identity, const FolderWalk* parent)
    : folder_(std::move(folder)), identity_(identity), parent_(parent), scope_(parent->scope_) {}

FolderWalk FolderWalk::into(const ListedEntry& folder) const {
  return FolderWalk(folder.path(), folder.identity, this);
}

// Climbs the parent chain to the root, so each folder entry at depth d costs up to d + 1
// comparisons.
bool FolderWalk::isOnWalk(const FileIdentity& folder) const {
  for (const FolderWalk* walk = this; walk != nullptr; walk = walk->parent_) {
    if (walk->identity_ && sameFile(*walk->identity_, folder)) return true;
  }
  return false;
}

std::vector<ListedEntry> FolderWalk::list(const EntryFilter& wanted) const {
  std::vector<Looked> looks = readFolder(folder_, wanted);
  // One shared path for every entry of this listing, so each entry holds a pointer instead of its
  // own copy.
  const auto folder = std::make_shared<const fs::path>(folder_);
  std::vector<ListedEntry> entries;
  entries.reserve(looks.size());
  for (Looked& looked : looks) {
    if (looked.outcome == StatOutcome::missing) continue;
    if (looked.outcome == StatOutcome::looping) {
      reportLoopingLink(folder_ / looked.name);
      continue;
    }
    // A failed stat throws for the whole listing, after earlier entries were already looked at.
    if (looked.outcome == StatOutcome::failed) throwUntellable(folder_ / looked.name, looked.error);
    const FileIdentity& identity = looked.identity;
    if (S_ISDIR(looked.mode)) {
      // Exclusion is tested before the cycle check, so an excluded folder is dropped silently even
      // when it would close a cycle.
      if (scope_->excludes(identity)) continue;
      if (isOnWalk(identity)) {
        consoleLine("[builder][WARN] Skipping link cycle at " + (folder_ / looked.name).string());
        continue;
      }
      entries.push_back({std::move(looked.name), true, identity, folder});
    } else if (S_ISREG(looked.mode)) {
      // FIFOs, devices, sockets and other kinds match neither branch and are dropped without a
      // line.
      entries.push_back({std::move(looked.name), false, identity, folder});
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

// statFollowingLinks throws every other failure, so the default case is only reached for a found
// path.
PathKind probePath(const fs::path& path, const ListingScope& scope, LoopWarning loopWarning) {
  struct stat info {};
  switch (statFollowingLinks(path, info)) {
    case StatOutcome::missing:
      return PathKind::missing;
    case StatOutcome::looping:
      if (loopWarning == LoopWarning::print) reportLoopingLink(path);
      return PathKind::missing;
    default:
      break;
  }
  if (S_ISDIR(info.st_mode)) {
    return scope.excludes(fileIdentityFrom(info)) ? PathKind::missing : PathKind::folder;
  }
  return S_ISREG(info.st_mode) ? PathKind::regularFile : PathKind::other;
}

// No filter, scope or cycle check: missing and looping names stay, with kind missing and a default
// identity; only a failed stat throws.
std::vector<FolderLook> lookIntoFolder(const fs::path& folder) {
  std::vector<FolderLook> looks;
  for (Looked& looked : readFolder(folder, {})) {
    FolderLook look;
    look.name = std::move(looked.name);
    if (looked.outcome == StatOutcome::failed) throwUntellable(folder / look.name, looked.error);
    look.looping = looked.outcome == StatOutcome::looping;
    if (looked.outcome == StatOutcome::found) {
      look.identity = looked.identity;
      look.kind = S_ISDIR(looked.mode)   ? PathKind::folder
                  : S_ISREG(looked.mode) ? PathKind::regularFile
                                         : PathKind::other;
    }
    looks.push_back(std::move(look));
  }
  return looks;
}

}  // namespace kel
