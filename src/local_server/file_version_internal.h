// What tells one version of a served file from another, and the validators
// (ETag, Last-Modified) that clients compare to poll and to resume cheaply.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kel {

struct FileVersion {
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;  // modification time, nanoseconds since the epoch

  std::int64_t modifiedSeconds() const;  // rounded down, as Last-Modified shows it
};

FileVersion fileVersionOf(const struct stat& status);

// A strong entity tag, "\"<inode>-<size>-<modified ns>\"" in hexadecimal. The
// builder replaces a file by renaming a new one over it, so a rewritten file
// gets a new inode (and time) and so a new tag, while a file that a build left
// alone keeps its tag. Held inline: answering a request allocates nothing.
class EntityTag {
 public:
  explicit EntityTag(const FileVersion& version);
  std::string_view text() const { return {text_.data(), size_}; }

 private:
  std::array<char, 56> text_{};
  std::size_t size_ = 0;
};

}  // namespace kel
