// Watches a folder and everything below it, reporting each file that is
// added, modified or removed with its full path. Qt-free: events arrive on the
// watch's own thread through plain callbacks.
#pragma once

#include "dev_loop/ignored_folders.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace kel {

enum class WatchChange { add, modify, remove };

// "add", "modify" or "remove": the word the build log shows.
std::string_view watchChangeWord(WatchChange change);

struct WatchEvent {
  WatchChange change;
  std::filesystem::path path;  // begins with the watched folder's path
};

struct WatchCallbacks {
  std::function<void(const WatchEvent&)> onEvent;
  // One line for the user when the watch had to change how it works (for
  // example from notifications to polling), saying what happened and what to do.
  std::function<void(const std::string&)> onProblem;
  // Once, when the watch has taken the folder's content as its starting
  // point (at once when the folder is missing): every change after this is
  // reported. Not called when the watch is cancelled before.
  std::function<void()> onReady;
};

enum class WatchBackend { automatic, polling };

struct WatchOptions {
  WatchBackend backend = WatchBackend::automatic;  // automatic: inotify on Linux
  std::chrono::milliseconds pollInterval{500};
  // Simulates the kernel's per-user watch limit, to exercise the fallback.
  std::size_t inotifyWatchLimit = std::numeric_limits<std::size_t>::max();
  // Changes below these folders are not reported; none when empty.
  std::shared_ptr<const IgnoredFolders> ignored;
};

// A running watch. cancel() (also run by the destructor) returns once the
// watch thread has ended; no callback runs after it returns. Callbacks must
// not call cancel() themselves.
class DirectoryWatch {
 public:
  virtual ~DirectoryWatch() = default;
  virtual void cancel() = 0;
};

// Starts watching `folder` and returns at once: the watch takes the current
// content as its starting point on its own thread, one stat per entry, and
// then calls onReady. A large tree costs the caller nothing, and a cancel
// ends the walk at its next entry. A missing folder is reported once
// through onProblem and watched from when it appears.
std::unique_ptr<DirectoryWatch> startDirectoryWatch(const std::filesystem::path& folder,
                                                    WatchCallbacks callbacks,
                                                    WatchOptions options = {});

}  // namespace kel
