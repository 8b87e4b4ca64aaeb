#include "dev_loop/superseded_failures.h"

#include "base/file_identity.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <utility>

namespace kel {
namespace fs = std::filesystem;
namespace {

// Absolute, so that "." and "./a" compare as the folder and a file in it.
std::string normalText(const fs::path& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  std::string text = (error ? path : absolute).lexically_normal().string();
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// `path` is `folder` or lies below it, both as normalText gives them.
bool isAtOrBelow(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder.back() == '/';
}

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

SupersededFailures::SupersededFailures(fs::path target, SupersedeLimits limits)
    : target_(std::move(target)), limits_(limits) {}

void SupersededFailures::buildStarted(const fs::path& input) {
  input_ = input;
  std::lock_guard lock(changesMutex_);
  collecting_ = true;
  changes_.clear();
  tooManyChanges_ = false;
  // Taken after the changes were let go, so that none made from now on is lost.
  startedNs_ = fileSystemNowNs();
}

void SupersededFailures::changed(const fs::path& path) {
  std::lock_guard lock(changesMutex_);
  if (!collecting_ || tooManyChanges_) return;
  if (changes_.size() >= kMostChangesKept) {
    tooManyChanges_ = true;
    changes_.clear();
    return;
  }
  changes_.push_back(normalText(path));
}

bool SupersededFailures::changedSinceStart(const fs::path& path) const {
  const std::string text = normalText(path);
  {
    std::lock_guard lock(changesMutex_);
    if (tooManyChanges_) return true;
    if (std::any_of(changes_.begin(), changes_.end(),
                    [&](const std::string& change) { return isAtOrBelow(change, text); })) {
      return true;
    }
  }
  // The times of what the path names now (through links), or of a link that
  // leads nowhere; nothing at all there: it went while the build ran.
  struct ::stat info {};
  if (::stat(path.c_str(), &info) != 0 && ::lstat(path.c_str(), &info) != 0) return true;
  const std::int64_t lastChange = std::max(nanoseconds(info.st_mtim), nanoseconds(info.st_ctim));
  return lastChange + kTimeTickNs > startedNs_;
}

bool SupersededFailures::supersedes(const DevBuildOutcome& outcome, std::stop_token stop) {
  bool candidate = false;
  if (!outcome.succeeded() && !outcome.cancelled && outcome.failedPath) {
    // Something inside the input: a missing input folder is no file being
    // written, and the target's files are the build's own.
    const std::string failed = normalText(*outcome.failedPath);
    const std::string input = normalText(input_);
    if (failed != input && isAtOrBelow(failed, input) &&
        !isAtOrBelow(failed, normalText(target_))) {
      candidate = changedSinceStart(*outcome.failedPath);
      if (!candidate) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait_for(lock, stop, kSecondLook, [] { return false; });
        candidate = changedSinceStart(*outcome.failedPath);
      }
    }
  }
  {
    std::lock_guard lock(changesMutex_);
    collecting_ = false;
  }
  const auto now = std::chrono::steady_clock::now();
  if (candidate && inARow_ == 0) runBegan_ = now;
  if (!candidate || inARow_ >= limits_.times || now - runBegan_ >= limits_.span) {
    inARow_ = 0;
    return false;
  }
  ++inARow_;
  return true;
}

}  // namespace kel
