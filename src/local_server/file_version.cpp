/*
 * Derives a file's version from its stat data and formats that version as a strong entity tag in
 * hexadecimal.
 */
#include "local_server/file_version_internal.h"

#include <charconv>

namespace kel {

std::int64_t FileVersion::modifiedSeconds() const {
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  const auto seconds = modifiedNs / kNsPerSecond;
  // Integer division truncates toward zero, so a negative time with a remainder comes out one
  // second too high: -1500000000 ns gives -1, corrected to -2.
  return modifiedNs % kNsPerSecond < 0 ? seconds - 1 : seconds;
}

FileVersion fileVersionOf(const struct stat& status) {
#if defined(__APPLE__)
  const auto& modified = status.st_mtimespec;
#else
  const auto& modified = status.st_mtim;
#endif
  FileVersion version;
  version.inode = static_cast<std::uint64_t>(status.st_ino);
  version.size = static_cast<std::uint64_t>(status.st_size);
  version.modifiedNs = static_cast<std::int64_t>(modified.tv_sec) * 1'000'000'000 +
                       static_cast<std::int64_t>(modified.tv_nsec);
  return version;
}

EntityTag::EntityTag(const FileVersion& version) {
  char* at = text_.data();
  char* const end = text_.data() + text_.size();
  *at++ = '"';
  // to_chars writes no terminator; each call returns the end of its digits, which is where the
  // next part starts.
  at = std::to_chars(at, end, version.inode, 16).ptr;
  *at++ = '-';
  at = std::to_chars(at, end, version.size, 16).ptr;
  *at++ = '-';
  // As unsigned: a time before the epoch must not put a '-' into the tag.
  at = std::to_chars(at, end, static_cast<std::uint64_t>(version.modifiedNs), 16).ptr;
  *at++ = '"';
  size_ = static_cast<std::size_t>(at - text_.data());
}

}  // namespace kel
