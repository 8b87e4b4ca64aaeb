#include "dev_loop/dev_session.h"

#include "base/path_text.h"
#include "base/thread_count.h"

#include <utility>

namespace kel {

DevSession::DevSession(DevSessionSettings settings, DevSessionReports reports)
    : reports_(std::move(reports)),
      servedFolder_(utf8Path(settings.loop.target)),
      ignored_(settings.loop.ignored ? settings.loop.ignored : IgnoredFolders::create()),
      build_(settings.loop.build),
      releaseOptions_(settings.loop.buildOptions),
      pool_(std::make_unique<WorkPool>(settings.threads != 0 ? settings.threads
                                                             : buildThreadCount())) {
  server_ = std::move(settings.server);
  if (server_) serverControl_.emplace(server_);
  settings.loop.ignored = ignored_;
  settings.loop.buildOptions.workPool = pool_.get();
  releaseOptions_.isDev = false;
  releaseOptions_.workPool = pool_.get();
  DevLoopReports loopReports = reports_.loop;
  loopReports.onBuildFinished = [this](const DevBuildOutcome& outcome) { buildFinished(outcome); };
  loop_ = std::make_unique<DevLoop>(std::move(settings.loop), std::move(loopReports));
}

DevSession::~DevSession() {
  stop();
}

void DevSession::start(std::optional<ServerCallbacks> serve) {
  {
    std::lock_guard lock(serveMutex_);
    serveAfterBuild_ = std::move(serve);
  }
  loop_->start();
}

void DevSession::watch(const std::filesystem::path& input) {
  loop_->watch(input);
}

void DevSession::stopWatching() {
  loop_->stopWatching();
}

bool DevSession::watching() const {
  return loop_->watching();
}

void DevSession::requestBuild() {
  loop_->requestBuild();
}

void DevSession::runBetweenBuilds(std::function<void()> task) {
  loop_->runBetweenBuilds(std::move(task));
}

bool DevSession::building() const {
  return loop_->building();
}

void DevSession::buildFinished(const DevBuildOutcome& outcome) {
  if (reports_.loop.onBuildFinished) reports_.loop.onBuildFinished(outcome);
  if (outcome.superseded || outcome.cancelled) return;
  publishBuildEvent(outcome.succeeded(), outcome.changedOutputs);
  std::optional<ServerCallbacks> serve;
  {
    std::lock_guard lock(serveMutex_);
    serve = std::exchange(serveAfterBuild_, std::nullopt);
  }
  if (serve) startServer(std::move(*serve));
}

void DevSession::publishBuildEvent(bool ok, std::vector<std::string> changed) {
  // Held long-polls look at their files again and event streams hear of the
  // build; the server takes the event also while it is stopped.
  if (server_) server_->publishBuild(BuildEvent{ok, changed});
  if (reports_.onBuildEvent) reports_.onBuildEvent(ok, std::move(changed));
}

void DevSession::startServer(ServerCallbacks callbacks) {
  if (!serverControl_) return;
  serverControl_->start(
      servedFolder_,
      [onStarted = std::move(callbacks.onStarted)](std::vector<std::string> urls) {
        if (onStarted) onStarted(std::move(urls));
      },
      [onFailed = std::move(callbacks.onFailed)](const std::exception& error) {
        if (onFailed) onFailed(error);
      });
}

void DevSession::stopServer(std::function<void()> onStopped,
                            std::function<void(const std::exception&)> onFailed) {
  if (!serverControl_) return;
  serverControl_->stop(
      [onStopped = std::move(onStopped)] {
        if (onStopped) onStopped();
      },
      [onFailed = std::move(onFailed)](const std::exception& error) {
        if (onFailed) onFailed(error);
      });
}

void DevSession::stopServerNow() {
  if (serverControl_) serverControl_->stopNow();
}

void DevSession::release(std::filesystem::path input, std::filesystem::path target,
                         ReleaseReports reports) {
  releases_.post([this, input = std::move(input), target = std::move(target),
                  reports = std::move(reports)] { runRelease(input, target, reports); });
}

void DevSession::runRelease(const std::filesystem::path& input, const std::filesystem::path& target,
                            const ReleaseReports& reports) {
  if (releaseStop_.stop_requested()) return;
  // The release's own writes are no change of the sources.
  const IgnoredFolders::Scope ignoring = ignored_->ignoreWhile(target);
  BuildOptions options = releaseOptions_;
  options.stop = releaseStop_.get_token();
  options.onProgress = reports.onProgress;
  if (reports.onStarted) reports.onStarted();
  const DevBuildOutcome outcome = runDevBuild(build_, input, target, options);
  if (reports.onFinished) reports.onFinished(outcome);
}

void DevSession::cancel() {
  releaseStop_.request_stop();
  loop_->cancel();
}

void DevSession::stop() {
  cancel();
  loop_->stop();
  releases_.shutdown();
}

}  // namespace kel
