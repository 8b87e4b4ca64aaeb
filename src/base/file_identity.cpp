#include "base/file_identity.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <system_error>

namespace kel {
namespace {

// Generous: ext4 and most local file systems take times from a clock that
// moves in ticks of a few milliseconds; FAT keeps two seconds, network file
// systems may keep the server's clock.
constexpr std::int64_t kTimestampGranularityNs = 2'000'000'000;

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

FileIdentity identityFrom(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<std::uint64_t>(info.st_dev);
  identity.inode = static_cast<std::uint64_t>(info.st_ino);
  identity.size = static_cast<std::uint64_t>(info.st_size);
  identity.modifiedNs = nanoseconds(info.st_mtim);
  identity.changedNs = nanoseconds(info.st_ctim);
  return identity;
}

}  // namespace

FileIdentity fileIdentityOf(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw std::system_error(errno, std::generic_category(), "fstat");
  return identityFrom(info);
}

std::optional<FileIdentity> regularFileIdentityOf(const std::filesystem::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return identityFrom(info);
}

std::int64_t fileSystemNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

bool isRacilyClean(const FileIdentity& identity, std::int64_t observedAtNs) {
  const std::int64_t lastChange = std::max(identity.modifiedNs, identity.changedNs);
  return lastChange + kTimestampGranularityNs > observedAtNs;
}

}  // namespace kel
