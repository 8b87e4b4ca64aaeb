// One author's session, as the window and `kel dev` run it: the watch and
// build loop into the dev output, the server that serves it (started and
// stopped off the caller's thread), an event after every build for the
// clients, and release builds beside the dev builds. Dev builds and
// releases share one pool of work threads: side by side they start no more
// work threads than one build would, besides each build's own thread.
#pragma once

#include "base/work_pool.h"
#include "dev_loop/dev_loop.h"
#include "dev_loop/serial_worker.h"
#include "local_server/local_server.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kel {

// The server a session serves its dev output with: one LocalServer that
// lives as long as the process. Its announcement status lines ("⚠️ ...",
// when announcing fails) go to `statusLine`: the window's build log, `kel
// dev`'s standard error.
std::shared_ptr<LocalServer> makeDevServer(LocalServerOptions options,
                                           std::function<void(const std::string&)> statusLine);

struct DevSessionSettings {
  // The dev builds: input, target (the served folder too), watch and build
  // function. Releases use the same build options. Their work pool, stop
  // token and progress are set by the session.
  DevLoopSettings loop;
  // The releases' build function; empty: the dev builds' (loop.build).
  BuildFunction releaseBuild;
  // Work threads for a dev build and a release together; 0: one per hardware
  // thread.
  unsigned threads = 0;
  // Serves the target; null: nothing is served. The session starts and
  // stops it but never ends it: it ends when its last owner lets go.
  std::shared_ptr<LocalServer> server;
};

struct DevSessionReports {
  DevLoopReports loop;  // the dev builds, as DevLoop reports them
  // After every dev build that finished and was not superseded: whether it
  // succeeded, and the outputs whose bytes it changed (see
  // DevBuildOutcome::changedOutputs). Not after a cancelled build. On the
  // build thread, after the session's server has been given the same event.
  std::function<void(bool ok, std::vector<std::string> changed)> onBuildEvent;
};

// Called on the session's server thread.
struct ServerCallbacks {
  std::function<void(std::vector<std::string> urls)> onStarted;
  std::function<void(const std::exception&)> onFailed;
};

// Called on the session's release thread.
struct ReleaseReports {
  std::function<void()> onStarted;
  std::function<void(const BuildProgress&)> onProgress;
  // Every release that reaches the release thread ends here: one that failed
  // outside its build (no memory) too, and one that cancel() reached before
  // it began, marked cancelled. One still waiting when stop() drops it gets
  // no report.
  std::function<void(const DevBuildOutcome&)> onFinished;
};

class DevSession {
 public:
  // Throws std::system_error when the work threads cannot be started.
  DevSession(DevSessionSettings settings, DevSessionReports reports);
  // stop(); the server is left as it is.
  ~DevSession();
  DevSession(const DevSession&) = delete;
  DevSession& operator=(const DevSession&) = delete;

  // Watches the input and builds it once. With `serve`, the server starts
  // once that build has finished (failed or not, not superseded), so that no
  // client finds the target half built; a build cancelled first starts none.
  void start(std::optional<ServerCallbacks> serve = std::nullopt);

  // The watch and build loop: see DevLoop.
  void watch(const std::filesystem::path& input);
  void stopWatching();
  bool watching() const;
  void requestBuild();
  void runBetweenBuilds(std::function<void()> task);
  bool building() const;

  // Starts or stops the server on the target, in the order asked, off the
  // caller's thread. Without a server in the settings, nothing happens.
  void startServer(ServerCallbacks callbacks);
  void stopServer(std::function<void()> onStopped,
                  std::function<void(const std::exception&)> onFailed);
  // The program is ending: drops waiting starts and stops, waits for a
  // running one, then stops the server on the caller's thread, so that its
  // port is free and its announcements have ended when this returns. Later
  // starts and stops are ignored.
  void stopServerNow();

  // Builds `input` into `target` as a release (not a dev build), after the
  // releases asked for before it. The target is no change of the sources
  // while it is written, also where it lies inside the input.
  void release(std::filesystem::path input, std::filesystem::path target, ReleaseReports reports);

  // A running dev build and release stop at their next file; no build or
  // release starts after it. Returns at once.
  void cancel();
  // Cancels, ends the watch and returns when a running build and release
  // have ended. No report arrives after it returns. The server is left as
  // it is (stopServerNow stops it).
  void stop();

 private:
  void buildFinished(const DevBuildOutcome& outcome);
  // The one place where build events leave the session: for the server's
  // clients and for the front end's report.
  void publishBuildEvent(bool ok, std::vector<std::string> changed);
  void runRelease(const std::filesystem::path& input, const std::filesystem::path& target,
                  const ReleaseReports& reports);

  DevSessionReports reports_;
  std::string servedFolder_;  // the dev builds' target
  std::shared_ptr<IgnoredFolders> ignored_;
  BuildFunction releaseBuild_;
  BuildOptions releaseOptions_;
  std::mutex serveMutex_;
  std::optional<ServerCallbacks> serveAfterBuild_;  // guarded by serveMutex_
  std::stop_source releaseStop_;
  // Before the threads that build on it, so that it outlives their builds.
  std::unique_ptr<WorkPool> pool_;
  std::shared_ptr<LocalServer> server_;  // null: nothing is served
  // Starts and stops the server one after another; with a server only.
  // Joined before the server it uses is let go.
  std::optional<SerialWorker> serverWork_;
  SerialWorker releases_;
  // Last: its builds report to everything above.
  std::unique_ptr<DevLoop> loop_;
};

}  // namespace kel
