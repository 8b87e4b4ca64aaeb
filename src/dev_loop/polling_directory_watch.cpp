/*
 * Polls the tree for PollingDirectoryWatch and for the inotify watch after its fallback, and
 * builds the lines both show about a missing root. Each round lists the tree and reports its
 * differences from the previous listing through onEvent. PollingDirectoryWatch takes the starting
 * listing on its own thread and enters the same loop; cancel stops it through the shared stop
 * signal.
 */
#include "dev_loop/polling_directory_watch.h"

#include <system_error>
#include <utility>

namespace kel {
namespace fs = std::filesystem;

std::string watchedFolderGoneMessage(const fs::path& root) {
  return "⚠️ The watched folder " + root.string() +
         " has disappeared — its files count as removed; watching goes on and picks the folder "
         "up again if it comes back. Select the folder again if it was moved.";
}

std::string watchedFolderMissingMessage(const fs::path& root) {
  return "⚠️ The watched folder " + root.string() +
         " does not exist — it will be picked up when it appears.";
}

void runPollingLoop(const fs::path& root, FileTreeSnapshot known, const WatchCallbacks& callbacks,
                    const WatchOptions& options, const WatchStopSignal& stop, bool rootWasThere) {
  // Waits one interval; the loop ends when waitFor reports a stop.
  while (!stop.waitFor(options.pollInterval)) {
    std::error_code error;
    const bool rootIsThere = fs::is_directory(root, error);
    // Only the change from present to gone is reported, so a lasting absence is shown once; a
    // return is shown only as additions.
    if (rootWasThere && !rootIsThere && callbacks.onProblem) {
      callbacks.onProblem(watchedFolderGoneMessage(root));
    }
    rootWasThere = rootIsThere;
    // A missing root gives an empty listing, so every known file is reported removed.
    FileTreeSnapshot current = rootIsThere
                                   ? snapshotFileTree(root, options.ignored.get(),
                                                      [&stop] { return stop.stopRequested(); })
                                   : FileTreeSnapshot{};
    // A listing cut short by a stop is never compared: its absent files would look removed.
    if (stop.stopRequested()) return;
    for (const auto& event : diffSnapshots(known, current)) {
      if (stop.stopRequested()) return;
      if (!isIgnoredChange(options.ignored.get(), event.path)) callbacks.onEvent(event);
    }
    known = std::move(current);
  }
}

PollingDirectoryWatch::PollingDirectoryWatch(fs::path root, WatchCallbacks callbacks,
                                             WatchOptions options, std::string startupProblem)
    : callbacks_(std::move(callbacks)) {
  // The starting listing is taken on the watch's thread: the caller does not
  // wait for a large tree, and a cancel ends the listing early.
  thread_ = std::thread([this, root = std::move(root), options = std::move(options),
                         startupProblem = std::move(startupProblem)]() mutable {
    std::error_code error;
    // Checked before the listing, which then finds no files when the root is missing.
    const bool rootIsThere = fs::is_directory(root, error);
    FileTreeSnapshot known =
        snapshotFileTree(root, options.ignored.get(), [this] { return stop_.stopRequested(); });
    // A cancel during the listing ends the thread without onReady.
    if (stop_.stopRequested()) return;
    if (callbacks_.onProblem) {
      if (!startupProblem.empty()) callbacks_.onProblem(startupProblem);
      if (!rootIsThere) callbacks_.onProblem(watchedFolderMissingMessage(root));
    }
    if (callbacks_.onReady) callbacks_.onReady();
    // The starting listing is never reported; only later differences are.
    runPollingLoop(root, std::move(known), callbacks_, options, stop_, rootIsThere);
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
