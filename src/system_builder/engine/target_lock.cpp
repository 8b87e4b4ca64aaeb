/*
 * Makes and opens the target folder, records its device, inode and resolved path, then takes flock
 * on the folder's own descriptor. The lock is exclusive for a build and shared for a plan. A free
 * lock is taken at once. Otherwise one notice is sent and the lock is polled every 20 ms until it
 * is free or a stop is requested.
 */
#include "target_lock.h"

#include "base/file_system.h"
#include "build.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kel {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void throwLockError(const std::string& what, const fs::path& target, int error) {
  throw fs::filesystem_error(what, target, std::error_code(error, std::generic_category()));
}

}  // namespace

TargetLock::TargetLock(const fs::path& target,
                       const std::function<void(const std::string&)>& notice, std::stop_token stop,
                       bool toPlan) {
  FileSystem& files = currentFileSystem();
  if (!toPlan && makeFolders(target) != 0)
    throwLockError("cannot make the target folder", target, errno);
  folder_.reset(files.open(AT_FDCWD, target.c_str(), O_RDONLY | O_DIRECTORY));
  if (!folder_) {
    // Planning into a missing target leaves folder_ empty, so exists() is false and nothing is
    // locked.
    if (toPlan && errno == ENOENT) return;
    throwLockError("cannot open the target folder", target, errno);
  }
  struct ::stat info {};
  if (files.stat(folder_.get(), "", info, AT_EMPTY_PATH) != 0)
    throwLockError("cannot open the target folder", target, errno);
  device_ = static_cast<std::uint64_t>(info.st_dev);
  inode_ = static_cast<std::uint64_t>(info.st_ino);
  if (files.pathOf(folder_.get(), path_) != 0)
    throwLockError("cannot open the target folder", target, errno);

  // Shared plan locks coexist with each other but wait while a build holds the exclusive lock.
  const int operation = toPlan ? LOCK_SH : LOCK_EX;
  if (files.lock(folder_.get(), operation | LOCK_NB) == 0) return;
  if (errno != EWOULDBLOCK) throwLockError("cannot lock the target folder", target, errno);
  notice("kel: another build into " + path_ + " is running; waiting for it to finish");
  // Polled, so that a stop request ends the wait at once.
  while (files.lock(folder_.get(), operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR)
      throwLockError("cannot lock the target folder", target, errno);
    if (stop.stop_requested()) throw BuildCancelled();
    ::usleep(20'000);
  }
}

}  // namespace kel
