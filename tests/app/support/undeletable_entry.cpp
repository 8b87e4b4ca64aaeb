/*
 * Implements UndeletableEntry as a scope guard: the constructor applies one protection and records
 * which, and the destructor undoes only that one.
 */
#include "support/undeletable_entry.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kel::test {
namespace fs = std::filesystem;
namespace {

// Reads the inode flags and writes them back with only the immutable bit changed; false if the
// open or either ioctl fails, and the descriptor is closed either way.
bool setImmutable(const fs::path& file, bool on) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace

UndeletableEntry::UndeletableEntry(fs::path file) : file_(std::move(file)) {
  if (::geteuid() == 0) {
    immutable_ = setImmutable(file_, true);
    active_ = immutable_;
  } else {
    std::error_code error;
    // The error_code overload means a failure leaves active_ false instead of throwing.
    fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::remove, error);
    active_ = !error;
  }
}

UndeletableEntry::~UndeletableEntry() {
  // Checked first, so a root run never touches the folder's permissions.
  if (immutable_) {
    setImmutable(file_, false);
  } else if (active_) {
    std::error_code error;
    fs::permissions(file_.parent_path(), fs::perms::owner_write, fs::perm_options::add, error);
  }
}

}  // namespace kel::test
