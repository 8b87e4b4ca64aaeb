#ifdef __linux__

#include "app/inotify_directory_watch.h"

#include "app/polling_directory_watch.h"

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

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE |
                                     IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                     IN_ONLYDIR | IN_EXCL_UNLINK;

// A file still being written is reported when it is closed; one that is kept
// open (or never opened, like a new link) is reported after this long.
constexpr std::chrono::milliseconds kLongestWriteDelay{100};

bool isBelow(const fs::path& path, const fs::path& folder) {
  const auto& text = path.native();
  const auto& prefix = folder.native();
  return text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
         text[prefix.size()] == '/';
}

}  // namespace

InotifyDirectoryWatch::InotifyDirectoryWatch(fs::path root, WatchCallbacks callbacks,
                                             WatchOptions options)
    : root_(std::move(root)), callbacks_(std::move(callbacks)), options_(options) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  if (!watchTree(root_, false)) {
    switchToPolling(watchLimitMessage(ENOSPC));
  }
  thread_ = std::thread([this] { run(); });
}

InotifyDirectoryWatch::~InotifyDirectoryWatch() {
  cancel();
  if (fd_ >= 0) ::close(fd_);
}

void InotifyDirectoryWatch::cancel() {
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

void InotifyDirectoryWatch::switchToPolling(std::string problem) {
  pollingRequested_ = true;
  pollingProblem_ = std::move(problem);
}

bool InotifyDirectoryWatch::watchTree(const fs::path& folder, bool reportFiles) {
  bool limitReached = false;
  walkFileTree(
      folder,
      [&](const fs::path& subfolder) {
        if (limitReached) return;
        if (folderOfWatch_.size() >= options_.inotifyWatchLimit) {
          limitReached = true;
          return;
        }
        const int wd = ::inotify_add_watch(fd_, subfolder.c_str(), kWatchMask);
        if (wd >= 0) {
          folderOfWatch_[wd] = subfolder;
        } else if (errno == ENOSPC || errno == EMFILE) {
          limitReached = true;
        }  // a folder that vanished or cannot be read has nothing to report
      },
      [&](const fs::path& file) {
        if (known_.contains(file)) return;
        if (reportFiles) {
          emit(WatchChange::add, file);
        } else if (auto stamp = stampOf(file)) {
          known_.emplace(file, *stamp);
        }
      });
  return !limitReached;
}

void InotifyDirectoryWatch::forgetTree(const fs::path& folder) {
  for (auto it = folderOfWatch_.begin(); it != folderOfWatch_.end();) {
    if (it->second == folder || isBelow(it->second, folder)) {
      ::inotify_rm_watch(fd_, it->first);  // fails harmlessly when the kernel dropped it
      it = folderOfWatch_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<fs::path> gone;
  for (auto it = known_.lower_bound(folder); it != known_.end() && isBelow(it->first, folder);
       ++it) {
    gone.push_back(it->first);
  }
  for (const auto& file : gone) {
    if (takePending(file) == WatchChange::add) {
      known_.erase(file);  // appeared and went before it was ever reported
    } else {
      emit(WatchChange::remove, file);
    }
  }
}

void InotifyDirectoryWatch::rescan() {
  flushPending(false);
  FileTreeSnapshot before = std::move(known_);
  known_.clear();
  std::unordered_map<int, fs::path> stale = std::move(folderOfWatch_);
  folderOfWatch_.clear();
  if (!watchTree(root_, false)) switchToPolling(watchLimitMessage(ENOSPC));
  for (const auto& [wd, folder] : stale) {
    if (!folderOfWatch_.contains(wd)) ::inotify_rm_watch(fd_, wd);
  }
  FileTreeSnapshot after = known_;
  known_ = std::move(before);
  for (const auto& event : diffSnapshots(known_, after)) emit(event.change, event.path);
  known_ = std::move(after);
}

void InotifyDirectoryWatch::emit(WatchChange change, const fs::path& path) {
  if (change == WatchChange::remove) {
    known_.erase(path);
  } else if (auto stamp = stampOf(path)) {
    known_[path] = *stamp;
  } else {
    known_.try_emplace(path);
  }
  if (stop_.stopRequested()) return;
  callbacks_.onEvent({change, path});
}

void InotifyDirectoryWatch::markPending(const fs::path& path, WatchChange change) {
  const auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const PendingWrite& write) { return write.path == path; });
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
    const bool isDue = !onlyOverdue || now - write.since >= kLongestWriteDelay;
    if (isDue) due.push_back(write);
    return isDue;
  });
  for (const auto& write : due) emit(write.change, write.path);
}

int InotifyDirectoryWatch::pollTimeoutMilliseconds() const {
  if (pending_.empty()) return -1;
  const auto oldest = std::min_element(
      pending_.begin(), pending_.end(),
      [](const PendingWrite& a, const PendingWrite& b) { return a.since < b.since; });
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      oldest->since + kLongestWriteDelay - Clock::now());
  return static_cast<int>(std::max<std::int64_t>(left.count() + 1, 0));
}

void InotifyDirectoryWatch::handleFileEvent(std::uint32_t mask, const fs::path& path) {
  const bool known = known_.contains(path);
  if (mask & IN_CREATE) {
    markPending(path, known ? WatchChange::modify : WatchChange::add);
    if (!known) known_.try_emplace(path);
  } else if (mask & IN_MODIFY) {
    markPending(path, known ? WatchChange::modify : WatchChange::add);
    if (!known) known_.try_emplace(path);
  } else if (mask & IN_CLOSE_WRITE) {
    emit(takePending(path).value_or(WatchChange::modify), path);
  } else if (mask & IN_MOVED_TO) {
    takePending(path);
    emit(known ? WatchChange::modify : WatchChange::add, path);  // a rename over a file replaces it
  } else if (mask & (IN_DELETE | IN_MOVED_FROM)) {
    if (takePending(path) == WatchChange::add) {
      known_.erase(path);  // appeared and went before it was ever reported
    } else if (known) {
      emit(WatchChange::remove, path);
    }
  }
}

void InotifyDirectoryWatch::handle(const inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    rescan();  // the kernel dropped events: compare the tree with what we knew
    return;
  }
  const auto folder = folderOfWatch_.find(event.wd);
  if (folder == folderOfWatch_.end()) return;
  if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
    if (folder->second == root_) {
      flushPending(false);
      switchToPolling({});  // polling reports the missing folder and waits for it
    } else if (event.mask & IN_IGNORED) {
      folderOfWatch_.erase(folder);
    }
    return;  // a sub-folder's own removal is reported through its parent
  }
  if (event.len == 0) return;
  const fs::path path = folder->second / event.name;
  if (event.mask & IN_ISDIR) {
    if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      if (!watchTree(path, true)) switchToPolling(watchLimitMessage(ENOSPC));
    } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
      forgetTree(path);
    }
    return;
  }
  handleFileEvent(event.mask, path);
}

void InotifyDirectoryWatch::run() {
  alignas(inotify_event) char buffer[64 * 1024];
  while (!pollingRequested_ && !stop_.stopRequested()) {
    pollfd waits[2] = {{fd_, POLLIN, 0}, {stop_.pollDescriptor(), POLLIN, 0}};
    const int ready = ::poll(waits, 2, pollTimeoutMilliseconds());
    if (stop_.stopRequested()) return;
    if (ready < 0) {
      if (errno == EINTR) continue;
      switchToPolling("⚠️ File notifications for " + root_.string() + " failed (" +
                      std::strerror(errno) + ") — switched to polling; changes are noticed " +
                      "up to a second later.");
      break;
    }
    if (waits[0].revents & POLLIN) {
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      for (ssize_t offset = 0; offset < length && !pollingRequested_;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle(*event);
        if (stop_.stopRequested()) return;
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    flushPending(true);
  }
  if (stop_.stopRequested()) return;
  ::close(fd_);
  fd_ = -1;
  if (!pollingProblem_.empty() && callbacks_.onProblem) callbacks_.onProblem(pollingProblem_);
  runPollingLoop(root_, known_, callbacks_, options_.pollInterval, stop_);
}

}  // namespace kel

#endif
