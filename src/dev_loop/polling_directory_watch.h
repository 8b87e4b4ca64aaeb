// The portable watch: compares listings of the tree at a fixed interval.
#pragma once

#include "app/directory_watch.h"
#include "app/file_tree_snapshot.h"
#include "app/watch_stop_signal.h"

#include <thread>

namespace kel {

// Polls `root` until `stop` is requested, starting from `known` (the listing
// the caller already reported). A vanished root is reported once through
// onProblem; its files are reported removed and come back as additions when
// the folder reappears.
void runPollingLoop(const std::filesystem::path& root, FileTreeSnapshot known,
                    const WatchCallbacks& callbacks, std::chrono::milliseconds interval,
                    const WatchStopSignal& stop);

// Line shown when the watched folder disappears.
std::string watchedFolderGoneMessage(const std::filesystem::path& root);

class PollingDirectoryWatch : public DirectoryWatch {
 public:
  PollingDirectoryWatch(std::filesystem::path root, WatchCallbacks callbacks,
                        std::chrono::milliseconds interval, std::string startupProblem = {});
  ~PollingDirectoryWatch() override;
  void cancel() override;

 private:
  WatchCallbacks callbacks_;
  WatchStopSignal stop_;
  std::thread thread_;
};

}  // namespace kel
