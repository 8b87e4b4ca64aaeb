// Two builds into one target folder never interleave: a build holds an
// exclusive lock on the folder itself for as long as it runs. Every path that
// names the folder (a link, a bind mount) reaches the same lock, and nothing
// is added to the folder or needed from the cache for it.
#pragma once

#include "base/file_descriptor.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

namespace kel {

class TargetLock {
 public:
  // Makes `target` when it is missing and locks it. While another build
  // holds the lock it waits, after one notice; a stop request ends the wait
  // with BuildCancelled. Throws when the folder cannot be made, opened or
  // locked.
  // With `toPlan` (a dry run) the lock is shared and nothing is made: a
  // missing `target` is not locked, and exists() is false.
  TargetLock(const std::filesystem::path& target,
             const std::function<void(const std::string&)>& notice, std::stop_token stop,
             bool toPlan = false);

  // False only when planning for a target that is not there.
  bool exists() const { return static_cast<bool>(folder_); }
  // The folder's absolute path with links resolved, as UTF-8.
  const std::string& canonicalPath() const { return path_; }
  std::uint64_t device() const { return device_; }
  std::uint64_t inode() const { return inode_; }

 private:
  FileDescriptor folder_;
  std::string path_;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

}  // namespace kel
