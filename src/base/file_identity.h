// What identifies a version of a file without reading it: device, inode,
// size and the modification and change times in nanoseconds. Any write,
// truncation, replacement or metadata change gives another identity, with one
// exception: a change made within the file system's timestamp granularity of
// the previous one can leave both times as they were ("racily clean"). Users
// of identities treat such recently changed files as possibly changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

struct stat;

namespace kel {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Of what stat() found.
FileIdentity fileIdentityFrom(const struct ::stat& info);
// Of an open file.
FileIdentity fileIdentityOf(int fd);
// Of a regular file, links followed; nothing when the path is missing or
// names something other than a regular file.
std::optional<FileIdentity> regularFileIdentityOf(const std::filesystem::path& file);

// The current time as the file system writes it into a file's times.
std::int64_t fileSystemNowNs();

// Generous: ext4 and most local file systems take times from a clock that
// moves in ticks of a few milliseconds; FAT keeps two seconds, network file
// systems may keep the server's clock.
constexpr std::int64_t kTimestampGranularityNs = 2'000'000'000;

// True when `identity` was taken (at `observedAtNs`) so soon after the file's
// last change that a further change in the same timestamp tick would not show
// in it. Such a file must be checked by content before it is trusted.
bool isRacilyClean(const FileIdentity& identity, std::int64_t observedAtNs,
                   std::int64_t granularityNs = kTimestampGranularityNs);

}  // namespace kel
