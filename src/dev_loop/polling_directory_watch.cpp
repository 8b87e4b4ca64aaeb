#include "app/polling_directory_watch.h"

#include <system_error>
#include <utility>

namespace kel {
namespace fs = std::filesystem;

std::string watchedFolderGoneMessage(const fs::path& root) {
  return "⚠️ The watched folder " + root.string() +
         " has disappeared — its files count as removed; watching goes on and picks the folder "
         "up again if it comes back. Select the folder again if it was moved.";
}

void runPollingLoop(const fs::path& root, FileTreeSnapshot known, const WatchCallbacks& callbacks,
                    std::chrono::milliseconds interval, const WatchStopSignal& stop) {
  bool rootWasThere = true;
  while (!stop.waitFor(interval)) {
    std::error_code error;
    const bool rootIsThere = fs::is_directory(root, error);
    if (rootWasThere && !rootIsThere && callbacks.onProblem) {
      callbacks.onProblem(watchedFolderGoneMessage(root));
    }
    rootWasThere = rootIsThere;
    FileTreeSnapshot current = rootIsThere ? snapshotFileTree(root) : FileTreeSnapshot{};
    for (const auto& event : diffSnapshots(known, current)) {
      if (stop.stopRequested()) return;
      callbacks.onEvent(event);
    }
    known = std::move(current);
  }
}

PollingDirectoryWatch::PollingDirectoryWatch(fs::path root, WatchCallbacks callbacks,
                                             std::chrono::milliseconds interval,
                                             std::string startupProblem)
    : callbacks_(std::move(callbacks)) {
  FileTreeSnapshot known = snapshotFileTree(root);
  thread_ = std::thread([this, root = std::move(root), known = std::move(known), interval,
                         startupProblem = std::move(startupProblem)]() mutable {
    if (!startupProblem.empty() && callbacks_.onProblem) callbacks_.onProblem(startupProblem);
    runPollingLoop(root, std::move(known), callbacks_, interval, stop_);
  });
}

PollingDirectoryWatch::~PollingDirectoryWatch() {
  cancel();
}

void PollingDirectoryWatch::cancel() {
  stop_.requestStop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kel
