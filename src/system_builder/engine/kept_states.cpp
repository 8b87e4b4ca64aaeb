#include "kept_states.h"

#include "base/atomic_file.h"
#include "base/file_descriptor.h"
#include "base/file_io.h"
#include "base/file_system.h"
#include "build_state.h"
#include "build_state_store.h"
#include "state_lock.h"
#include "target_note.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace kel {
namespace fs = std::filesystem;
namespace {

constexpr char kDailyStamp[] = "last-prune";
constexpr std::int64_t kDay = 24 * 60 * 60;

[[noreturn]] void throwCacheError(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Every name in `folder`; nothing when it is missing.
std::vector<std::string> namesIn(const fs::path& folder) {
  FileSystem& files = currentFileSystem();
  const FileDescriptor fd(files.open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<std::string> names;
  if (!fd) {
    if (errno == ENOENT) return names;
    throwCacheError("cannot list the cache folder", folder, errno);
  }
  if (files.names(fd.get(), names) != 0)
    throwCacheError("cannot list the cache folder", folder, errno);
  return names;
}

// What lstat says of `path`; nothing when there is nothing there.
std::optional<struct ::stat> look(const fs::path& path) {
  struct ::stat info {};
  if (currentFileSystem().stat(AT_FDCWD, path.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0) return info;
  if (errno == ENOENT) return std::nullopt;
  throwCacheError("cannot look at", path, errno);
}

// A state folder is named as BuildStateStore names it: 16 hex digits.
bool isStateFolderName(std::string_view name) {
  return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The files a build keeps in a state folder, the lock aside.
bool isStateFileName(std::string_view name) {
  return name == BuildStateStore::kStateFileName || name == kTargetNoteName ||
         packNumber(name) != 0 || temporaryTagOf(name).has_value();
}

// True when no folder exists at `target`; false also when that cannot be
// told (a folder that cannot be reached is not proven gone).
bool isGone(const std::string& target) {
  struct ::stat info {};
  if (currentFileSystem().stat(AT_FDCWD, target.c_str(), info) == 0) return !S_ISDIR(info.st_mode);
  return errno == ENOENT || errno == ENOTDIR;
}

KeptState describe(const fs::path& folder) {
  KeptState state;
  state.folder = folder;
  std::optional<TargetNote> note;
  try {
    note = readTargetNote(folder);
  } catch (const std::system_error& error) {
    throwCacheError("cannot read the target note in", folder, error.code().value());
  }
  // A note that does not fit its folder's name is not believed.
  if (note && BuildStateStore::folderNameOf(note->target) == folder.filename().string())
    state.target = note->target;
  // Every build rewrites the note: the newest file tells the last use.
  bool anyFile = false;
  for (const std::string& name : namesIn(folder)) {
    const std::optional<struct ::stat> file = look(folder / name);
    if (!file || !S_ISREG(file->st_mode)) continue;
    state.bytes += static_cast<std::uint64_t>(file->st_blocks) * 512;
    state.lastUse = anyFile ? std::max<std::int64_t>(state.lastUse, file->st_mtim.tv_sec)
                            : file->st_mtim.tv_sec;
    anyFile = true;
  }
  if (const std::optional<struct ::stat> self = look(folder); self && !anyFile)
    state.lastUse = self->st_mtim.tv_sec;
  state.gone = state.target && isGone(*state.target);
  return state;
}

bool isDue(const KeptState& state, std::optional<std::chrono::seconds> unusedFor,
           std::int64_t now) {
  return state.gone || (unusedFor && state.lastUse <= now - unusedFor->count());
}

void removeFile(const fs::path& file) {
  if (currentFileSystem().remove(AT_FDCWD, file.c_str()) != 0 && errno != ENOENT)
    throwCacheError("cannot remove", file, errno);
}

// Removes the state in `folder` when it is still due once its lock is
// held; false when a build holds it (`inUse`) or it is no longer due.
bool removeState(const fs::path& folder, std::optional<std::chrono::seconds> unusedFor,
                 std::int64_t now, bool& inUse) {
  std::optional<StateLock> lock;
  try {
    lock = StateLock::take(folder, StateLock::Wait::no);
  } catch (const std::system_error& error) {
    throwCacheError("cannot lock the state in", folder, error.code().value());
  }
  inUse = !lock;
  // Looked at again under the lock: a build may have used it meanwhile.
  if (!lock || !isDue(describe(folder), unusedFor, now)) return false;
  for (const std::string& name : namesIn(folder)) {
    const std::optional<struct ::stat> file = look(folder / name);
    if (file && S_ISREG(file->st_mode) && isStateFileName(name)) removeFile(folder / name);
  }
  // The lock last: a build that waited for it finds it gone and makes the
  // folder anew. Anything else in the folder is not ours, and stays.
  removeFile(folder / StateLock::kFileName);
  if (currentFileSystem().remove(AT_FDCWD, folder.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT &&
      errno != ENOTEMPTY && errno != EEXIST)
    throwCacheError("cannot remove", folder, errno);
  return true;
}

}  // namespace

std::vector<KeptState> listKeptStates(const fs::path& root) {
  std::vector<KeptState> states;
  for (const std::string& name : namesIn(root)) {
    if (!isStateFolderName(name)) continue;
    const std::optional<struct ::stat> info = look(root / name);
    if (info && S_ISDIR(info->st_mode)) states.push_back(describe(root / name));
  }
  std::sort(states.begin(), states.end(), [](const KeptState& a, const KeptState& b) {
    if (a.target.has_value() != b.target.has_value()) return a.target.has_value();
    return a.target != b.target ? a.target < b.target : a.folder < b.folder;
  });
  return states;
}

PruneResult pruneKeptStates(const fs::path& root, std::optional<std::chrono::seconds> unusedFor) {
  const std::int64_t now = std::time(nullptr);
  PruneResult result;
  for (KeptState& state : listKeptStates(root)) {
    if (!isDue(state, unusedFor, now)) continue;
    bool inUse = false;
    if (removeState(state.folder, unusedFor, now, inUse)) {
      result.removed.push_back(std::move(state));
    } else if (inUse) {
      result.inUse.push_back(std::move(state));
    }
  }
  return result;
}

bool claimDailyPrune(const fs::path& root) {
  const fs::path stamp = root / kDailyStamp;
  const std::optional<struct ::stat> last = look(stamp);
  if (last && last->st_mtim.tv_sec > std::time(nullptr) - kDay) return false;
  writeFileAtomic(stamp, "");
  return true;
}

}  // namespace kel
