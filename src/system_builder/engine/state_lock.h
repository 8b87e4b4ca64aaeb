// The lock of one state folder in the cache ("lock" inside it). A build
// holds it for as long as it runs; pruning takes it without waiting and
// passes over a state it cannot lock, so that a state is never removed under
// a build. Internal to the builder.
#pragma once

#include "base/file_descriptor.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace kel {

class StateLock {
 public:
  // The lock file's name in a state folder.
  static constexpr std::string_view kFileName = "lock";

  enum class Wait {
    no,       // another holder: give up at once (pruning)
    briefly,  // another holder: wait a few seconds for it (a build, while a prune ends)
  };

  // Locks the lock file of `folder`, creating the file when it is missing
  // (the folder must exist). Nothing when another holds it, or when the
  // folder was removed meanwhile. Throws std::system_error when the file
  // cannot be made, opened or locked.
  static std::optional<StateLock> take(const std::filesystem::path& folder, Wait wait);

  // Locks the lock file of `folder` shared, briefly waiting for a holder,
  // for a reader of the state; never creates it. Nothing when there is no
  // lock file (no build is there to wait for). Throws std::system_error
  // when it cannot be opened or locked.
  static std::optional<StateLock> takeShared(const std::filesystem::path& folder);

  StateLock(StateLock&&) = default;
  StateLock& operator=(StateLock&&) = default;

 private:
  explicit StateLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

}  // namespace kel
