// The Linux watch: inotify notifications on every folder of the tree, with
// watches added for folders as they appear. Falls back to polling when the
// kernel refuses more watches or the watched folder itself goes away.
#pragma once

#ifdef __linux__

#include "app/directory_watch.h"
#include "app/file_tree_snapshot.h"
#include "app/watch_stop_signal.h"

#include <chrono>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

struct inotify_event;

namespace kel {

class InotifyDirectoryWatch : public DirectoryWatch {
 public:
  // Throws std::system_error when inotify itself is unavailable.
  InotifyDirectoryWatch(std::filesystem::path root, WatchCallbacks callbacks, WatchOptions options);
  ~InotifyDirectoryWatch() override;
  void cancel() override;

 private:
  using Clock = std::chrono::steady_clock;
  struct PendingWrite {
    std::filesystem::path path;
    WatchChange change;
    Clock::time_point since;
  };

  void run();
  void handle(const inotify_event& event);
  void handleFileEvent(std::uint32_t mask, const std::filesystem::path& path);
  // Adds watches for `folder` and below and records its files, reporting them
  // as added when `reportFiles`. False when the watch limit was reached.
  bool watchTree(const std::filesystem::path& folder, bool reportFiles);
  void forgetTree(const std::filesystem::path& folder);
  void rescan();
  void emit(WatchChange change, const std::filesystem::path& path);
  void markPending(const std::filesystem::path& path, WatchChange change);
  std::optional<WatchChange> takePending(const std::filesystem::path& path);
  void flushPending(bool onlyOverdue);
  int pollTimeoutMilliseconds() const;
  void switchToPolling(std::string problem);
  std::string watchLimitMessage(int error) const;

  std::filesystem::path root_;
  WatchCallbacks callbacks_;
  WatchOptions options_;
  int fd_ = -1;
  std::unordered_map<int, std::filesystem::path> folderOfWatch_;
  FileTreeSnapshot known_;
  std::vector<PendingWrite> pending_;
  bool pollingRequested_ = false;
  std::string pollingProblem_;
  WatchStopSignal stop_;
  std::thread thread_;
};

}  // namespace kel

#endif
