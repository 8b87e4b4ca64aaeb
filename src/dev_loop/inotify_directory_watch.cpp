/*
 * Runs the Linux watch on its own thread: run takes the starting listing with watchTree, then
 * waits in poll on the inotify descriptor and the stop signal and passes each event to handle.
 * Folder events add or drop kernel watches through watchTree and forgetTree, and file events go
 * through handleFileEvent, which holds creations and writes in pending_ until the file is closed
 * or kLongestWriteDelay passes. report keeps known_ in step with every change it passes to
 * onEvent. A kernel watch descriptor can serve both a tree folder (folderOfWatch_) and a linked
 * file's folder (linksByTargetFolder_), so it is removed only once neither map holds it. A queue
 * overflow leads to rescan, and a refused watch or a failing poll hands known_ to runPollingLoop.
 */
#ifdef __linux__

#include "dev_loop/inotify_directory_watch.h"

#include "dev_loop/polling_directory_watch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kel {
namespace fs = std::filesystem;
namespace {

// IN_ONLYDIR makes inotify_add_watch fail on anything but a folder, IN_EXCL_UNLINK drops events
// from files already unlinked, and IN_CLOSE_WRITE ends the wait of a pending write.
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR | IN_EXCL_UNLINK;

// A file still being written is reported when it is closed; one that is kept
// open (or never opened, like a new link) is reported after this long.
constexpr std::chrono::milliseconds kLongestWriteDelay{100};

// Strictly below: the folder itself is not, and the '/' test keeps "/a/bc" from counting as below
// "/a/b".
bool isBelow(const fs::path& path, const fs::path& folder) {
  const auto& text = path.native();
  const auto& prefix = folder.native();
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
         text[prefix.size()] == '/';
}

// Any error counts as no folder; a link to a folder counts as one.
bool isFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);  // follows links
}

}  // namespace

InotifyDirectoryWatch::InotifyDirectoryWatch(fs::path root, WatchCallbacks callbacks,
                                             WatchOptions options)
    : root_(std::move(root)),
      callbacks_(std::move(callbacks)),
      options_(std::move(options)),
      inotify_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      realRoot_(realPathOf(root_)) {
  if (!inotify_) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  // Started last, once every member run reads is initialised.
  thread_ = std::thread([this] { run(); });
}

InotifyDirectoryWatch::~InotifyDirectoryWatch() {
  // Joins the thread before any member it uses is destroyed.
  cancel();
}

void InotifyDirectoryWatch::cancel() {
  // The stop signal's descriptor is one of the two that run's poll waits on, so a blocked poll
  // wakes; a second call finds the thread no longer joinable.
  stop_.requestStop();
  if (thread_.joinable()) thread_.join();
}

std::string InotifyDirectoryWatch::watchLimitMessage(int error) const {
  return "⚠️ The system refused to watch more folders below " + root_.string() + " (" +
         std::strerror(error) +
         ": inotify watch limit reached) — switched to polling, so changes are noticed up to "
         "a second later. For instant rebuilds raise the limit, e.g. "
         "sudo sysctl fs.inotify.max_user_watches=524288, then select the folder again.";
}

// Only flags the change: run's loop, and its walk through the current read buffer, end on
// pollingRequested_, and run then shows the problem and polls on from known_.
void InotifyDirectoryWatch::switchToPolling(std::string problem) {
  pollingRequested_ = true;
  pollingProblem_ = std::move(problem);
}

bool InotifyDirectoryWatch::isWatchedFolder(const fs::path& folder) const {
  // A linear search by path, since folderOfWatch_ is keyed by watch descriptor.
  return std::any_of(folderOfWatch_.begin(), folderOfWatch_.end(),
                     [&](const auto& watched) { return watched.second == folder; });
}

bool InotifyDirectoryWatch::watchTree(const fs::path& folder, bool reportFiles) {
  bool limitReached = false;
  FileTreeVisitor visitor;
  visitor.onFolder = [&](const fs::path& subfolder, const fs::path& realFolder) {
    if (options_.ignored && options_.ignored->anyForGood() &&
        options_.ignored->coversForGood(realFolder)) {
      // False keeps a folder ignored for good out of the walk; anyForGood first spares the lookup
      // when nothing is.
      return false;
    }
    // Past the limit the files are still recorded, for the polling that follows.
    if (limitReached) return true;
    // The configured limit is checked before the kernel's own (ENOSPC or EMFILE from
    // inotify_add_watch below).
    if (folderOfWatch_.size() >= options_.inotifyWatchLimit) {
      limitReached = true;
      return true;
    }
    const int wd = ::inotify_add_watch(inotify_.get(), subfolder.c_str(), kWatchMask);
    if (wd < 0) {
      if (errno == ENOSPC || errno == EMFILE) limitReached = true;
      return true;  // a folder that vanished or cannot be read lists nothing anyway
    }
    // The kernel hands out one watch per folder: a known one means this
    // folder is already watched by another path (a link, maybe a cycle).
    const auto [watched, added] = folderOfWatch_.try_emplace(wd, subfolder);
    // A descriptor already mapped to another path is the same folder reached twice; false keeps
    // the walk from going through it again, which also ends cycles.
    return added || watched->second == subfolder;
  };
  visitor.onFile = [&](const fs::path& file, const FileStamp& stamp) {
    // A file already known is neither recorded again nor reported.
    if (known_.contains(file)) return;
    if (reportFiles) {
      // report also records it in known_; without reportFiles (the starting listing, a rescan) it
      // is recorded silently.
      report(WatchChange::add, file);
    } else {
      known_.emplace(file, stamp);
    }
  };
  visitor.onFileLink = [&](const fs::path& link) {
    // Watching a link's target takes another kernel watch, so none is added past the limit.
    if (!limitReached) watchLinkTarget(link);
  };
  // Lets a cancel end a long walk early.
  visitor.stopRequested = [this] { return stop_.stopRequested(); };
  walkFileTree(folder, visitor);
  return !limitReached;
}

void InotifyDirectoryWatch::watchLinkTarget(const fs::path& link) {
  // Drops whatever the link led to before, so a link made again does not stay listed under its old
  // target.
  forgetLink(link);
  std::error_code error;
  const fs::path target = fs::canonical(link, error);
  // Leading nowhere, or to a file the tree's own watches see.
  if (error || isSameOrBelow(target, realRoot_) || !target.has_parent_path()) return;
  if (options_.ignored && options_.ignored->covers(target)) return;
  // Watches the target's folder, as inotify watches folders; the kernel hands back the existing
  // descriptor when that folder is already watched, by the tree or for another link.
  const int wd = ::inotify_add_watch(inotify_.get(), target.parent_path().c_str(), kWatchMask);
  if (wd < 0) return;  // its folder cannot be watched: edits there go unseen
  // Several links may lead to one file, hence a list per name.
  linksByTargetFolder_[wd][target.filename().string()].push_back(link);
  targetOfLink_[link] = {wd, target.filename().string()};
}

void InotifyDirectoryWatch::forgetLink(const fs::path& link) {
  const auto found = targetOfLink_.find(link);
  // A path that is no recorded link is left as it is.
  if (found == targetOfLink_.end()) return;
  const auto [wd, name] = found->second;
  targetOfLink_.erase(found);
  const auto folder = linksByTargetFolder_.find(wd);
  if (folder == linksByTargetFolder_.end()) return;
  const auto links = folder->second.find(name);
  if (links != folder->second.end()) {
    std::erase(links->second, link);
    if (links->second.empty()) folder->second.erase(links);
  }
  if (!folder->second.empty()) return;
  linksByTargetFolder_.erase(folder);
  // The kernel's one watch of that folder may also be the tree's.
  if (!folderOfWatch_.contains(wd)) ::inotify_rm_watch(inotify_.get(), wd);
}

void InotifyDirectoryWatch::forgetLinksAtOrBelow(const fs::path& path) {
  std::vector<fs::path> gone;
  // targetOfLink_ is ordered by path element by element, so the link at `path` and all below it
  // follow each other from lower_bound on.
  for (auto it = targetOfLink_.lower_bound(path);
       it != targetOfLink_.end() && (it->first == path || isBelow(it->first, path)); ++it) {
    gone.push_back(it->first);
  }
  // Collected first: forgetLink erases from the map being walked.
  for (const auto& link : gone) forgetLink(link);
}

void InotifyDirectoryWatch::handleLinkTargetEvent(const inotify_event& event) {
  const auto folder = linksByTargetFolder_.find(event.wd);
  // Called for every event, before the tree's handling, since one descriptor may serve both.
  if (folder == linksByTargetFolder_.end()) return;
  // IN_IGNORED: the kernel dropped this watch, for example because the folder was deleted.
  if (event.mask & IN_IGNORED) {
    // The folder went: its files count as changed through their links.
    for (const auto& [name, links] : folder->second) {
      for (const auto& link : links) {
        targetOfLink_.erase(link);
        // Goes through handleFileEvent, so a link whose file was only pending as added is dropped
        // without any report.
        handleFileEvent(IN_DELETE, link);
      }
    }
    linksByTargetFolder_.erase(folder);
    return;
  }
  // An event on the folder itself carries no name.
  if (event.len == 0) return;
  const auto links = folder->second.find(event.name);
  // Other files in that folder are of no interest.
  if (links == folder->second.end()) return;
  for (const auto& link : links->second) handleFileEvent(event.mask, link);
}

void InotifyDirectoryWatch::forgetTree(const fs::path& folder) {
  // Links first, so that the check below sees only link entries that survive.
  forgetLinksAtOrBelow(folder);
  for (auto it = folderOfWatch_.begin(); it != folderOfWatch_.end();) {
    if (it->second == folder || isBelow(it->second, folder)) {
      // Fails harmlessly when already gone; kept while a link's file needs it.
      if (!linksByTargetFolder_.contains(it->first)) ::inotify_rm_watch(inotify_.get(), it->first);
      it = folderOfWatch_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<fs::path> gone;
  // The folder's files sort right after it in known_; the walk stops at the first one not below
  // it.
  for (auto it = known_.lower_bound(folder); it != known_.end() && isBelow(it->first, folder);
       ++it) {
    gone.push_back(it->first);
  }
  for (const auto& file : gone) {
    // A pending write is replaced by the removal.
    if (takePending(file) == WatchChange::add) {
      known_.erase(file);  // appeared and went before it was ever reported
    } else {
      report(WatchChange::remove, file);
    }
  }
}

void InotifyDirectoryWatch::rescan() {
  // Every pending change is reported first, so the old listing contains each path they name.
  flushPending(false);
  FileTreeSnapshot before = std::move(known_);
  // Cleared after the move, as a moved-from container is left in an unspecified state.
  known_.clear();
  std::unordered_map<int, fs::path> stale = std::move(folderOfWatch_);
  folderOfWatch_.clear();
  // Descriptors of link targets are gathered as stale too, with an empty path.
  for (const auto& [wd, links] : linksByTargetFolder_) stale.emplace(wd, fs::path());
  linksByTargetFolder_.clear();
  targetOfLink_.clear();
  // Files past the limit are still recorded, so known_ is complete even when polling follows.
  if (!watchTree(root_, false)) switchToPolling(watchLimitMessage(ENOSPC));
  for (const auto& [wd, folder] : stale) {
    // Re-adding a still-watched folder returns its old descriptor, so only watches the new walk no
    // longer uses are removed.
    if (!folderOfWatch_.contains(wd) && !linksByTargetFolder_.contains(wd))
      ::inotify_rm_watch(inotify_.get(), wd);
  }
  FileTreeSnapshot after = known_;
  // report edits known_, so it works on the old listing while the differences go out through it,
  // which also keeps ignored paths from onEvent; the fresh listing replaces it afterwards.
  known_ = std::move(before);
  for (const auto& event : diffSnapshots(known_, after)) report(event.change, event.path);
  known_ = std::move(after);
}

void InotifyDirectoryWatch::rootWentAway() {
  flushPending(false);
  // Pending changes are reported before the removals, then the root's own watch goes with the
  // rest.
  forgetTree(root_);  // its files count as removed
  // Makes run's poll wake every poll interval and call lookForMissingRoot after each round.
  rootMissing_ = true;
  if (callbacks_.onProblem && !stop_.stopRequested()) {
    callbacks_.onProblem(watchedFolderGoneMessage(root_));
  }
}

void InotifyDirectoryWatch::lookForMissingRoot() {
  if (!isFolder(root_)) return;
  rootMissing_ = false;
  // With reportFiles, the folder's files come back as additions.
  if (!watchTree(root_, true)) switchToPolling(watchLimitMessage(ENOSPC));
}

void InotifyDirectoryWatch::report(WatchChange change, const fs::path& path) {
  if (change == WatchChange::remove) {
    known_.erase(path);
  } else if (auto stamp = stampOf(path)) {
    known_[path] = *stamp;
  } else {
    known_.try_emplace(path);
  }
  // known_ is updated even for an ignored path or after a stop, so the listing stays right for a
  // rescan or for polling.
  if (stop_.stopRequested() || isIgnoredChange(options_.ignored.get(), path)) return;
  callbacks_.onEvent({change, path});
}

void InotifyDirectoryWatch::markPending(const fs::path& path, WatchChange change) {
  const auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const PendingWrite& write) { return write.path == path; });
  // Only the first change of a path is kept, with its time: a file added and then written stays an
  // addition, and its delay runs from the first event.
  if (found == pending_.end()) pending_.push_back({path, change, Clock::now()});
}

std::optional<WatchChange> InotifyDirectoryWatch::takePending(const fs::path& path) {
  const auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const PendingWrite& write) { return write.path == path; });
  if (found == pending_.end()) return std::nullopt;
  const WatchChange change = found->change;
  pending_.erase(found);
  return change;
}

void InotifyDirectoryWatch::flushPending(bool onlyOverdue) {
  const auto now = Clock::now();
  std::vector<PendingWrite> due;
  std::erase_if(pending_, [&](const PendingWrite& write) {
    // With onlyOverdue, a write marked at t is kept by a flush at t+99 ms and reported by one at
    // t+100 ms.
    const bool isDue = !onlyOverdue || now - write.since >= kLongestWriteDelay;
    if (isDue) due.push_back(write);
    return isDue;
  });
  for (const auto& write : due) report(write.change, write.path);
}

int InotifyDirectoryWatch::pollTimeoutMilliseconds() const {
  // While the root is missing, poll wakes at the polling interval to look for it.
  if (rootMissing_) return static_cast<int>(options_.pollInterval.count());
  // Nothing pending: poll waits without a timeout.
  if (pending_.empty()) return -1;
  const auto oldest = std::min_element(
      pending_.begin(), pending_.end(),
      [](const PendingWrite& a, const PendingWrite& b) { return a.since < b.since; });
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      oldest->since + kLongestWriteDelay - Clock::now());
  // duration_cast truncates, so 1 is added: 59.4 ms left gives 59, and 60 ms ensures the oldest
  // write is overdue on waking; a time already past gives 0.
  return static_cast<int>(std::max<std::int64_t>(left.count() + 1, 0));
}

void InotifyDirectoryWatch::handleFileEvent(std::uint32_t mask, const fs::path& path) {
  const bool known = known_.contains(path);
  if (mask & (IN_CREATE | IN_MODIFY)) {
    markPending(path, known ? WatchChange::modify : WatchChange::add);
    // Recorded without a report, so later events see the path as known while markPending keeps it
    // an addition.
    if (!known) known_.try_emplace(path);
  } else if (mask & IN_CLOSE_WRITE) {
    // A file closed after writing is reported now; with nothing pending it counts as modified.
    report(takePending(path).value_or(WatchChange::modify), path);
  } else if (mask & IN_MOVED_TO) {
    // A rename arrives complete, so it is reported at once, and any pending change is dropped.
    takePending(path);
    report(known ? WatchChange::modify : WatchChange::add,
           path);  // a rename over a file replaces it
  } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
    if (takePending(path) == WatchChange::add) {
      known_.erase(path);  // appeared and went before it was ever reported
    } else if (known) {
      report(WatchChange::remove, path);
    }
  }
}

void InotifyDirectoryWatch::handle(const inotify_event& event) {
  // IN_Q_OVERFLOW comes with descriptor -1, so it is checked before any lookup.
  if (event.mask & IN_Q_OVERFLOW) {
    rescan();  // the kernel dropped events: compare the tree with what we knew
    return;
  }
  // A descriptor may be a linked file's folder as well as a tree folder, so both are handled.
  handleLinkTargetEvent(event);
  const auto folder = folderOfWatch_.find(event.wd);
  if (folder == folderOfWatch_.end()) return;
  if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
    if (folder->second == root_) {
      rootWentAway();
    } else if (event.mask & IN_IGNORED) {
      // A sub-folder's IN_IGNORED only drops the descriptor; the removal of its files arrives from
      // its parent.
      folderOfWatch_.erase(folder);
    }
    return;  // a sub-folder's own removal is reported through its parent
  }
  if (event.len == 0) return;
  // The path as the tree names it, which may run through a link.
  const fs::path path = folder->second / event.name;
  const bool appeared = event.mask & (IN_CREATE | IN_MOVED_TO);
  const bool went = event.mask & (IN_DELETE | IN_MOVED_FROM);
  // A link to a folder is no folder to the kernel, but the builder follows it.
  if ((event.mask & IN_ISDIR) || (appeared && isFolder(path))) {
    // A folder that appears is walked with its files reported as added; one moved away is
    // forgotten, one moved in is walked at its new name.
    if (appeared && !watchTree(path, true)) switchToPolling(watchLimitMessage(ENOSPC));
    if (went) forgetTree(path);
    return;
  }
  // A link to a folder is a file to the kernel, so no IN_ISDIR comes when it goes; its watch path
  // identifies it.
  if (went && isWatchedFolder(path)) {
    forgetTree(path);  // a link to a folder went
    return;
  }
  // A file link that went no longer holds its target's folder watch.
  if (went) forgetLink(path);
  std::error_code error;
  // symlink_status does not follow links, so only a new link gets its target watched.
  if (appeared && fs::is_symlink(fs::symlink_status(path, error))) watchLinkTarget(path);
  handleFileEvent(event.mask, path);
}

void InotifyDirectoryWatch::run() {
  // Holds the whole read; each record is aligned for inotify_event.
  alignas(inotify_event) char buffer[64 * 1024];
  // The starting point is taken here, not by the caller: a large tree must
  // not hold up whoever starts the watch (the window's GUI thread).
  if (!isFolder(root_)) {
    rootMissing_ = true;
  } else if (!watchTree(root_, false)) {
    switchToPolling(watchLimitMessage(ENOSPC));
  }
  // A cancel during the starting walk ends the thread without onReady.
  if (stop_.stopRequested()) return;
  if (rootMissing_ && callbacks_.onProblem)
    callbacks_.onProblem(watchedFolderMissingMessage(root_));
  if (callbacks_.onReady) callbacks_.onReady();
  while (!pollingRequested_ && !stop_.stopRequested()) {
    // The stop signal's descriptor wakes poll when a cancel comes.
    pollfd waits[2] = {{inotify_.get(), POLLIN, 0}, {stop_.pollDescriptor(), POLLIN, 0}};
    const int ready = ::poll(waits, 2, pollTimeoutMilliseconds());
    if (stop_.stopRequested()) return;
    if (ready < 0) {
      // A signal only interrupts the wait: waits again.
      if (errno == EINTR) continue;
      switchToPolling("⚠️ File notifications for " + root_.string() + " failed (" +
                      std::strerror(errno) + ") — switched to polling; changes are noticed " +
                      "up to a second later.");
      break;
    }
    if (waits[0].revents & POLLIN) {
      // Non-blocking: a read with nothing there gives a negative length, and no event is handled.
      const ssize_t length = ::read(inotify_.get(), buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < length && !pollingRequested_;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle(*event);
        if (stop_.stopRequested()) return;
        // Each record is the fixed header followed by event->len bytes of name.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (rootMissing_) lookForMissingRoot();
    // Runs every round, also after a timeout, so kept-open writes are reported once overdue.
    flushPending(true);
  }
  // A stop never starts the polling loop.
  if (stop_.stopRequested()) return;
  // Closes inotify so no kernel watches remain while polling.
  inotify_.reset();
  if (!pollingProblem_.empty() && callbacks_.onProblem) callbacks_.onProblem(pollingProblem_);
  // Polling starts from what was reported so far; !rootMissing_ tells it whether the root was
  // reported missing.
  runPollingLoop(root_, known_, callbacks_, options_, stop_, !rootMissing_);
}

}  // namespace kel

#endif
