/*
 * Ties a DevLoop, an optional LocalServer and a release worker into one session. The constructor
 * routes the loop's build-finished report through buildFinished. That method forwards the report,
 * publishes the build event to the server and the front end, and starts the server at most once
 * when start() asked for it. Server starts and stops run one after another on serverWork_, and
 * releases run on releases_ with a copy of releaseOptions_. Dev builds and releases share pool_
 * and the same IgnoredFolders. stop() cancels both kinds of build, stops the loop, then waits for
 * the release worker.
 */
#include "dev_loop/dev_session.h"

#include "base/path_text.h"
#include "base/thread_count.h"
#include "shared/general_error.h"

#include <utility>

namespace kel {

std::shared_ptr<LocalServer> makeDevServer(LocalServerOptions options,
                                           std::function<void(const std::string&)> statusLine) {
  // The one place where the server's status lines (announcements that stop
  // or start reaching the network) are routed.
  if (statusLine && !options.onNotice) options.onNotice = std::move(statusLine);
  return std::make_shared<LocalServer>(std::move(options));
}

DevSession::DevSession(DevSessionSettings settings, DevSessionReports reports)
    : reports_(std::move(reports)),
      servedFolder_(utf8Path(settings.loop.target)),
      ignored_(settings.loop.ignored ? settings.loop.ignored : IgnoredFolders::create()),
      releaseBuild_(settings.releaseBuild ? settings.releaseBuild : settings.loop.build),
      releaseOptions_(settings.loop.buildOptions),
      pool_(std::make_unique<WorkPool>(threadCountOr(settings.threads))),
      server_(std::move(settings.server)) {
  // serverWork_ exists only with a server, and every server method returns early without it, so
  // server_ is never used while null.
  if (server_) serverWork_.emplace();
  // The loop is given the same IgnoredFolders that runRelease adds its targets to.
  settings.loop.ignored = ignored_;
  settings.loop.buildOptions.workPool = pool_.get();
  // Releases copy the dev build options but are marked as non-dev builds, and they draw on the
  // same pool as the dev builds.
  releaseOptions_.isDev = false;
  releaseOptions_.workPool = pool_.get();
  DevLoopReports loopReports = reports_.loop;
  // Captures this; loop_ is the last member, so it is destroyed first, before anything this report
  // touches.
  loopReports.onBuildFinished = [this](const DevBuildOutcome& outcome) { buildFinished(outcome); };
  loop_ = std::make_unique<DevLoop>(std::move(settings.loop), std::move(loopReports));
}

DevSession::~DevSession() {
  stop();
}

void DevSession::start(std::optional<ServerCallbacks> serve) {
  {
    std::lock_guard lock(serveMutex_);
    // Set before the loop starts, so the first build's end already sees it. A later start()
    // replaces a request that was not yet used.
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
  // A superseded or cancelled build publishes nothing and leaves any pending serve request for a
  // later build.
  if (outcome.superseded || outcome.cancelled) return;
  publishBuildEvent(outcome.succeeded(), outcome.changedOutputs);
  std::optional<ServerCallbacks> serve;
  {
    std::lock_guard lock(serveMutex_);
    // Taking and clearing under the lock means only one finished build starts the server for each
    // start() request.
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
  if (!serverWork_) return;
  // The task captures this; serverWork_ is declared after server_, so it is destroyed, and its
  // thread ends, before the server is released.
  serverWork_->post([this, callbacks = std::move(callbacks)] {
    std::vector<std::string> urls;
    try {
      urls = server_->startServer(servedFolder_);
    } catch (const std::exception& error) {
      // Without onFailed, the error is dropped and onStarted is not called.
      if (callbacks.onFailed) callbacks.onFailed(error);
      return;
    }
    if (callbacks.onStarted) callbacks.onStarted(std::move(urls));
  });
}

void DevSession::stopServer(std::function<void()> onStopped,
                            std::function<void(const std::exception&)> onFailed) {
  if (!serverWork_) return;
  serverWork_->post([this, onStopped = std::move(onStopped), onFailed = std::move(onFailed)] {
    try {
      server_->stopServer();
    } catch (const std::exception& error) {
      if (onFailed) onFailed(error);
      return;
    }
    if (onStopped) onStopped();
  });
}

void DevSession::stopServerNow() {
  if (!serverWork_) return;
  // Shutting the worker down first ensures no queued start can run after the stop below.
  serverWork_->shutdown();
  server_->stopServer();
}

void DevSession::release(std::filesystem::path input, std::filesystem::path target,
                         ReleaseReports reports) {
  // Releases run one at a time, in the order asked, each with its own moved-in paths and reports.
  releases_.post([this, input = std::move(input), target = std::move(target),
                  reports = std::move(reports)] { runRelease(input, target, reports); });
}

void DevSession::runRelease(const std::filesystem::path& input, const std::filesystem::path& target,
                            const ReleaseReports& reports) {
  DevBuildOutcome outcome;
  // releaseStop_ is never reset, so once cancel() has run, this and every later release ends as
  // cancelled without building.
  if (releaseStop_.stop_requested()) {
    outcome.cancelled = true;
  } else {
    try {
      // The release's own writes are no change of the sources.
      const IgnoredFolders::Scope ignoring = ignored_->ignoreWhile(target);
      // A fresh copy per release keeps this release's stop token and progress callback out of the
      // shared releaseOptions_.
      BuildOptions options = releaseOptions_;
      options.stop = releaseStop_.get_token();
      options.onProgress = reports.onProgress;
      // onStarted runs inside the try, so an exception it throws is reported as a failed release.
      if (reports.onStarted) reports.onStarted();
      outcome = runDevBuild(releaseBuild_, input, target, options);
    } catch (const std::exception& error) {
      // Outside the build itself (no memory for the ignored folder): a
      // failed release all the same, so that the front end hears of its end.
      outcome.errorText = errorText(error);
      outcome.errorMessage = error.what();
    }
  }
  // Every path above reaches this point, whether the release was cancelled, failed or built.
  if (reports.onFinished) reports.onFinished(outcome);
}

void DevSession::cancel() {
  // The release stop is requested before the loop is cancelled.
  releaseStop_.request_stop();
  loop_->cancel();
}

void DevSession::stop() {
  cancel();
  loop_->stop();
  // Shutting down releases_ last lets a running release, already told to stop, finish before this
  // returns.
  releases_.shutdown();
}

}  // namespace kel
