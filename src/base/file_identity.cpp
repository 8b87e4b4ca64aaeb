/*
 * Builds FileIdentity values from stat results, by open descriptor or by path, and judges whether
 * an identity was taken too soon after the file's last change to be relied on. Both lookups go
 * through currentFileSystem().
 */
#include "base/file_identity.h"

#include "base/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <system_error>

namespace kel {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2'000'000'005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

FileIdentity fileIdentityFrom(const struct ::stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modifiedNs = nanoseconds(info.st_mtim);
  identity.changedNs = nanoseconds(info.st_ctim);
  return identity;
}

FileIdentity fileIdentityOf(int fd) {
  struct stat info {};
  // An empty path with AT_EMPTY_PATH asks about the descriptor itself.
  if (currentFileSystem().stat(fd, "", info, AT_EMPTY_PATH) != 0)
    throw std::system_error(errno, std::generic_category(), "fstat");
  return fileIdentityFrom(info);
}

std::optional<FileIdentity> regularFileIdentityOf(const std::filesystem::path& file) {
  struct stat info {};
  if (currentFileSystem().stat(AT_FDCWD, file.c_str(), info) != 0) {
    // Only a name that is not there is an answer; any other failure is not.
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    throw std::filesystem::filesystem_error("cannot look at file", file,
                                            std::error_code(errno, std::generic_category()));
  }
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  return fileIdentityFrom(info);
}

std::int64_t fileSystemNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

bool isRacilyClean(const FileIdentity& identity, std::int64_t observedAtNs,
                   std::int64_t granularityNs) {
  const std::int64_t lastChange = std::max(identity.modifiedNs, identity.changedNs);
  // With the last change at 10 s and 2 s granularity, an identity taken at 11.5 s is racily clean
  // (12 > 11.5); one taken at 12 s is not.
  return lastChange + granularityNs > observedAtNs;
}

}  // namespace kel
