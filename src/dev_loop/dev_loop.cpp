#include "dev_loop/dev_loop.h"

#include <utility>

namespace kel {

DevLoop::DevLoop(DevLoopSettings settings, DevLoopReports reports)
    : settings_(std::move(settings)), reports_(std::move(reports)) {
  auto ignored = IgnoredFolders::create();
  ignored->addForGood(settings_.target);
  settings_.watch.ignored = std::move(ignored);
}

DevLoop::~DevLoop() {
  stop();
}

void DevLoop::start() {
  WatchCallbacks callbacks;
  callbacks.onEvent = [this](const WatchEvent&) { requestBuild(settings_.settle); };
  callbacks.onProblem = [this](const std::string& line) {
    if (reports_.onWatchProblem) reports_.onWatchProblem(line);
  };
  watch_ = startDirectoryWatch(settings_.input, std::move(callbacks), settings_.watch);
  requestBuild(std::chrono::milliseconds(0));
}

void DevLoop::stop() {
  if (watch_) watch_->cancel();
  builds_.shutdown();
}

void DevLoop::requestBuild(std::chrono::milliseconds settle) {
  builds_.postMerging(
      "build", [this] { build(); }, settle);
}

void DevLoop::build() {
  if (reports_.onBuildStarted) reports_.onBuildStarted();
  BuildOptions options = settings_.buildOptions;
  if (reports_.onProgress) options.onProgress = reports_.onProgress;
  const DevBuildOutcome outcome =
      runDevBuild(settings_.build, settings_.input, settings_.target, options);
  if (reports_.onBuildFinished) reports_.onBuildFinished(outcome);
}

}  // namespace kel
