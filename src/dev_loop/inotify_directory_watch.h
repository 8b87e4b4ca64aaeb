// The Linux watch: inotify notifications on every folder of the tree, with
// watches added for folders as they appear (also folders reached through a
// link, each folder once), and on the folder of each file that a link in the
// tree leads to outside it, whose changes are reported at the link's path.
// Falls back to polling when the kernel refuses more watches. While the watched folder is missing
// (at the start, or after it went away) it looks for it at the polling interval and takes it up
// again when it appears.
#pragma once

#ifdef __linux__

#include "base/file_descriptor.h"
#include "dev_loop/directory_watch.h"
#include "dev_loop/file_tree_snapshot.h"
#include "dev_loop/watch_stop_signal.h"

#include <chrono>
#include <map>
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
  bool isWatchedFolder(const std::filesystem::path& folder) const;
  void forgetTree(const std::filesystem::path& folder);
  // Watches the file that `link` leads to when it lies outside the tree.
  void watchLinkTarget(const std::filesystem::path& link);
  void forgetLink(const std::filesystem::path& link);
  void forgetLinksAtOrBelow(const std::filesystem::path& path);
  // Reports a change of a linked file at the path of each link to it.
  void handleLinkTargetEvent(const inotify_event& event);
  void rescan();
  void rootWentAway();
  void lookForMissingRoot();
  void report(WatchChange change, const std::filesystem::path& path);
  void markPending(const std::filesystem::path& path, WatchChange change);
  std::optional<WatchChange> takePending(const std::filesystem::path& path);
  void flushPending(bool onlyOverdue);
  int pollTimeoutMilliseconds() const;
  void switchToPolling(std::string problem);
  std::string watchLimitMessage(int error) const;

  std::filesystem::path root_;
  WatchCallbacks callbacks_;
  WatchOptions options_;
  FileDescriptor inotify_;
  std::unordered_map<int, std::filesystem::path> folderOfWatch_;
  std::filesystem::path realRoot_;  // what lies below it is watched with the tree
  // Files outside the tree that links in it lead to: by the watch of their
  // folder, by name, the links; and for each link, where it leads.
  std::unordered_map<int, std::map<std::string, std::vector<std::filesystem::path>>>
      linksByTargetFolder_;
  std::map<std::filesystem::path, std::pair<int, std::string>> targetOfLink_;
  FileTreeSnapshot known_;
  std::vector<PendingWrite> pending_;
  bool rootMissing_ = false;
  bool pollingRequested_ = false;
  std::string pollingProblem_;
  WatchStopSignal stop_;
  // Started at the end of the constructor's body and joined by the
  // destructor's first statement, so its place among the members is free.
  std::thread thread_;
};

}  // namespace kel

#endif
