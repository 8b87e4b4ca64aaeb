#include "cli/served_folder_watch.h"

#include "dev_loop/directory_watch.h"
#include "local_server/local_server.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace kel::cli {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The folder as the watch names the paths below it: absolute, without dot
// segments or a final separator.
fs::path watchedRoot(const fs::path& folder) {
  auto root = fs::absolute(folder).lexically_normal();
  if (!root.has_filename() && root.has_parent_path() && root != root.root_path()) {
    root = root.parent_path();
  }
  return root;
}

}  // namespace

ServedFolderWatch::ServedFolderWatch(const fs::path& folder, LocalServer& server,
                                     std::function<void(const std::string&)> onProblem)
    : root_(watchedRoot(folder)),
      server_(server),
      publisher_([this](std::stop_token stop) { publishBursts(std::move(stop)); }) {
  WatchCallbacks callbacks;
  callbacks.onEvent = [this](const WatchEvent& event) { onChange(event.change, event.path); };
  callbacks.onProblem = onProblem;
  try {
    watch_ = startDirectoryWatch(root_, std::move(callbacks));
  } catch (const std::exception& error) {
    // Serving goes on: held requests still look at their files now and then.
    if (onProblem) {
      onProblem("⚠️ Cannot watch " + root_.string() + " (" + error.what() +
                "): held requests notice changes only within a second, and event streams "
                "get no events.");
    }
  }
}

ServedFolderWatch::~ServedFolderWatch() {
  watch_.reset();  // no change is reported after this
  publisher_.request_stop();
}

void ServedFolderWatch::onChange(WatchChange change, const fs::path& path) {
  auto relative = path.lexically_relative(root_).generic_string();
  if (relative.empty() || relative.starts_with("..")) return;
  const auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    if (burst_.empty()) firstChange_ = now;
    lastChange_ = now;
    const auto [entry, added] = burst_.try_emplace(std::move(relative), change, change);
    if (!added) entry->second.second = change;
  }
  changed_.notify_one();
}

void ServedFolderWatch::publishBursts(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!changed_.wait(lock, stop, [this] { return !burst_.empty(); })) return;
    // Until the folder has been quiet for the settle time, or the burst has
    // lasted its longest.
    for (;;) {
      const auto due =
          std::min(lastChange_ + kServedBurstSettle, firstChange_ + kServedLongestSettle);
      if (Clock::now() >= due) break;
      changed_.wait_until(lock, stop, due, [] { return false; });
      if (stop.stop_requested()) return;
    }
    BuildEvent event;
    for (const auto& [file, changes] : burst_) {
      // A file that came and went within the burst (a tool's temporary file)
      // changed nothing that a client could see.
      const bool cameAndWent =
          changes.first == WatchChange::add && changes.second == WatchChange::remove;
      if (!cameAndWent) event.changed.push_back(file);
    }
    burst_.clear();
    lock.unlock();
    server_.publishBuild(std::move(event));
    lock.lock();
  }
}

}  // namespace kel::cli
