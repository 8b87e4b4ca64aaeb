#include "state_lock.h"

#include "base/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kel {
namespace fs = std::filesystem;
namespace {

// A prune holds a lock for as long as it takes to remove a few files.
constexpr int kBriefWaitSteps = 250;  // of 20 ms: 5 s
constexpr useconds_t kWaitStep = 20'000;

[[noreturn]] void throwLockError(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::optional<StateLock> StateLock::take(const fs::path& folder, Wait wait) {
  FileSystem& files = currentFileSystem();
  const fs::path path = folder / kFileName;
  FileDescriptor fd(files.open(AT_FDCWD, path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK, 0644));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;  // the folder is gone: a prune removed it
    throwLockError("cannot open the state's lock");
  }
  for (int step = 0; files.lock(fd.get(), LOCK_EX | LOCK_NB) != 0; ++step) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throwLockError("cannot lock the state");
    if (wait == Wait::no || step == kBriefWaitSteps) return std::nullopt;
    ::usleep(kWaitStep);
  }
  // A prune that held the lock before removes the file once it is done: a
  // lock on a file no longer in the folder locks nothing.
  struct ::stat held {};
  struct ::stat named {};
  if (files.stat(fd.get(), "", held, AT_EMPTY_PATH) != 0) throwLockError("cannot lock the state");
  if (files.stat(AT_FDCWD, path.c_str(), named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throwLockError("cannot lock the state");
  }
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) return std::nullopt;
  return StateLock(std::move(fd));
}

std::optional<StateLock> StateLock::takeShared(const fs::path& folder) {
  FileSystem& files = currentFileSystem();
  const fs::path path = folder / kFileName;
  FileDescriptor fd(files.open(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throwLockError("cannot open the state's lock");
  }
  for (int step = 0; files.lock(fd.get(), LOCK_SH | LOCK_NB) != 0; ++step) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) throwLockError("cannot lock the state");
    if (step == kBriefWaitSteps) throwLockError("cannot lock the state");
    ::usleep(kWaitStep);
  }
  return StateLock(std::move(fd));
}

}  // namespace kel
