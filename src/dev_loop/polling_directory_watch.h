// The portable watch: compares listings of the tree at a fixed interval.
#pragma once

#include "dev_loop/directory_watch.h"
#include "dev_loop/file_tree_snapshot.h"
#include "dev_loop/watch_stop_signal.h"

#include <thread>

namespace kel {

// Polls `root` until `stop` is requested, starting from `known` (the listing
// the caller already reported). A vanished root is reported once through
// onProblem; its files are reported removed and come back as additions when
// the folder reappears. `rootWasThere` false: the caller reported it missing.
void runPollingLoop(const std::filesystem::path& root, FileTreeSnapshot known,
                    const WatchCallbacks& callbacks, const WatchOptions& options,
                    const WatchStopSignal& stop, bool rootWasThere = true);

// Line shown when the watched folder disappears.
std::string watchedFolderGoneMessage(const std::filesystem::path& root);
// Line shown when the watched folder is missing when the watch starts.
std::string watchedFolderMissingMessage(const std::filesystem::path& root);

class PollingDirectoryWatch : public DirectoryWatch {
 public:
  PollingDirectoryWatch(std::filesystem::path root, WatchCallbacks callbacks, WatchOptions options,
                        std::string startupProblem = {});
  ~PollingDirectoryWatch() override;
  void cancel() override;

 private:
  WatchCallbacks callbacks_;
  WatchStopSignal stop_;
  // Started at the end of the constructor's body and joined by the
  // destructor's first statement, so its place among the members is free.
  std::thread thread_;
};

}  // namespace kel
