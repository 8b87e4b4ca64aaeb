#include "dev_loop/dev_loop.h"

#include <utility>

namespace kel {

DevLoop::DevLoop(DevLoopSettings settings, DevLoopReports reports)
    : settings_(std::move(settings)),
      reports_(std::move(reports)),
      ignored_(settings_.ignored ? settings_.ignored : IgnoredFolders::create()),
      input_(settings_.input),
      superseded_(settings_.target, settings_.supersede) {
  ignored_->addForGood(settings_.target);
  settings_.watch.ignored = ignored_;
  watchReady_->set();  // no watch yet, so nothing to wait for
}

DevLoop::~DevLoop() {
  stop();
}

void DevLoop::start() {
  watch(settings_.input);
  requestBuild(std::chrono::milliseconds(0));
}

void DevLoop::watch(const std::filesystem::path& input) {
  stopWatching();
  auto ready = std::make_shared<ReadySignal>();
  {
    std::lock_guard lock(inputMutex_);
    input_ = input;
    watchReady_ = ready;
  }
  WatchCallbacks callbacks;
  callbacks.onEvent = [this](const WatchEvent& event) {
    superseded_.changed(event.path);
    if (reports_.onChange) reports_.onChange(event);
    requestBuild(settings_.settle);
  };
  callbacks.onProblem = [this](const std::string& line) {
    if (reports_.onWatchProblem) reports_.onWatchProblem(line);
  };
  callbacks.onReady = [ready] { ready->set(); };
  try {
    watch_ = startDirectoryWatch(input, std::move(callbacks), settings_.watch);
  } catch (...) {
    ready->set();  // builds go on without a watch
    throw;
  }
}

void DevLoop::stopWatching() {
  if (watch_) watch_->cancel();
  watch_.reset();
  std::lock_guard lock(inputMutex_);
  watchReady_->set();  // a build never waits for a watch that has ended
}

void DevLoop::requestBuild() {
  requestBuild(std::chrono::milliseconds(0));
}

void DevLoop::runBetweenBuilds(std::function<void()> task) {
  builds_.post(std::move(task));
}

void DevLoop::cancel() {
  stop_.request_stop();
}

void DevLoop::stop() {
  cancel();
  stopWatching();
  builds_.shutdown();
}

void DevLoop::requestBuild(std::chrono::milliseconds settle) {
  builds_.postMerging(
      "build", [this] { build(); }, settle, settings_.longestSettle);
}

std::filesystem::path DevLoop::currentInput() const {
  std::lock_guard lock(inputMutex_);
  return input_;
}

bool DevLoop::waitForWatch() {
  for (;;) {
    std::shared_ptr<ReadySignal> ready;
    {
      std::lock_guard lock(inputMutex_);
      ready = watchReady_;
    }
    if (!ready->wait(stop_.get_token())) return false;
    std::lock_guard lock(inputMutex_);
    if (ready == watchReady_) return true;  // else another watch started meanwhile
  }
}

void DevLoop::build() {
  // Edits made during the build are reported only by a watch that has its
  // starting point: a build never starts before it.
  if (!waitForWatch() || stop_.stop_requested()) return;
  const std::filesystem::path input = currentInput();
  superseded_.buildStarted(input);
  if (reports_.onBuildStarted) reports_.onBuildStarted();
  BuildOptions options = settings_.buildOptions;
  options.stop = stop_.get_token();
  if (reports_.onProgress) options.onProgress = reports_.onProgress;
  DevBuildOutcome outcome = runDevBuild(settings_.build, input, settings_.target, options);
  if (superseded_.supersedes(outcome, stop_.get_token())) {
    outcome.superseded = true;
    // After the settling wait, so that the writing has most likely ended.
    requestBuild(settings_.settle);
  }
  if (reports_.onBuildFinished) reports_.onBuildFinished(outcome);
}

}  // namespace kel
