// The workbench screen's state: the loaded configuration, the input folder,
// the build log, the folder watch, the local server and its addresses, and the
// operations behind every control. The view (DevToolHomePage) reads the shown
// fields through the accessors and runs the public operations.
//
// All fields live on the GUI thread, which never walks a tree or waits for a
// disk. Slow work (reading and saving the configuration, looking up the dev
// output folder, the watch's first look at the input folder, builds,
// clearing, server start and stop, release builds) runs off it and reports
// back through queued calls, so the window stays responsive and log lines
// keep the order in which the work produced them.
#pragma once

#include "app/change_batches.h"
#include "app/detached_queue.h"
#include "app/gui_mailbox.h"
#include "app/home_page_services.h"
#include "config/dev_config.h"
#include "dev_loop/dev_session.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kel {

// The state object of the workbench screen (DevToolHomePage), which owns
// everything that outlives one user action.
class DevToolHomePageState : public QObject {
  Q_OBJECT

 public:
  // Starts loading the configuration on the next turn of the event loop.
  explicit DevToolHomePageState(HomePageServices services, QObject* parent = nullptr);
  // Cancels the watch, running builds, releases and clearing and waits for
  // them to end, and for server starts or stops; waiting work is dropped.
  // The server is not stopped: it belongs to the process and ends with it.
  ~DevToolHomePageState() override;

  // The window is closing and the program ends with it: the server stops and
  // its announcements end now, and running builds and clearing are asked to
  // stop at their next file, so that the port is free at once and the
  // process ends soon. What they cancel is not reported as a failure.
  void endForClose();

  // The shown fields.
  const std::optional<std::string>& inputFolder() const { return inputFolder_; }
  // The folder chosen for a release during this run.
  const std::optional<std::string>& outputFolder() const { return outputFolder_; }
  const std::vector<std::string>& logLines() const { return logLines_; }
  bool isLoading() const { return isLoading_; }
  bool isServerRunning() const { return isServerRunning_; }
  const std::vector<std::string>& serverUrls() const { return serverUrls_; }
  bool isWatching() const { return session_ != nullptr && session_->watching(); }
  // From a release's folder choice until its reminder closed or it failed.
  bool isReleasing() const { return isReleasing_; }

  // Appends one line to the build log.
  void _log(const std::string& message);
  // The dev output folder, created when missing. Touches the disk: the
  // actions look it up with withDevOutputDirectory instead.
  std::filesystem::path getDevOutputDirectory();
  // Requests one development build of the input folder.
  void _triggerBuild();

  // What the controls run.
  void buildNow();
  void _pickInputFolder();
  void _handleCreateRelease();
  void _clearOutputFolder();
  void _toggleServer();
  void openInBrowser();

 signals:
  // A shown field other than the log changed.
  void changed();
  // One line was appended to the build log.
  void lineLogged(const QString& line);
  // A development or release build started, made progress, ended (for the
  // progress bar).
  void buildStarted();
  void buildProgressed(const QString& system, int systemNumber, int systemCount, int resourcesDone,
                       int resourcesTotal);
  void buildEnded();

 private:
  void _loadConfig();
  void onConfigLoaded(DevConfig config);
  // Lets the author choose the release folder; `then` gets false when the
  // chosen folder could not be saved (already reported).
  void _pickOutputFolder(std::function<void(bool saved)> then);
  void continueRelease(const std::string& input);
  void _startWatchingInputFolder();
  void _showRepositoryReminderDialog();
  void _openInBrowser();

  void onGuiThread(std::function<void()> task);
  void logFromWorker(std::string line);
  // Saves `_config` off the GUI thread, then runs `onSaved` on it; a failure
  // is logged and runs `onFailed` instead.
  void saveConfig(std::function<void()> onSaved, std::function<void()> onFailed = {});
  // getDevOutputDirectory off the GUI thread: `then` gets the folder and
  // whether a folder is there now, `failed` the error's text.
  void withDevOutputDirectory(std::function<void(std::filesystem::path folder, bool isFolder)> then,
                              std::function<void(const std::string& error)> failed);
  // The session that watches and builds into the dev output folder, serves
  // it and runs releases, made at first use; throws when there is no
  // application-support directory.
  DevSession& devSession();
  // What the window knows of the development build that runs.
  struct RunningBuild;
  DevSessionReports devSessionReports(std::shared_ptr<RunningBuild> running);
  void onDevBuildFinished(const DevBuildOutcome& outcome);
  void reportProgress(const BuildProgress& progress);
  void onChanges(const std::vector<WatchEvent>& changes);
  void confirmAndClear(const std::filesystem::path& folder);
  void stopServer(std::function<void()> afterStopped);
  void onServerStarted(std::vector<std::string> urls);
  ReleaseReports releaseReports(const std::string& target);
  void endRelease();

  HomePageServices services_;
  PlatformServices& platform_;
  std::shared_ptr<GuiMailbox> mailbox_;      // for threads that are never joined
  std::shared_ptr<DetachedQueue> diskJobs_;  // saving, folder lookups: never waited for

  std::optional<std::string> inputFolder_;
  std::optional<std::string> outputFolder_;
  std::vector<std::string> logLines_;
  DevConfig config_;
  bool isLoading_ = true;
  bool isServerRunning_ = false;
  std::vector<std::string> serverUrls_;
  bool isReleasing_ = false;

  ChangeBatches changes_;       // the watch's changes, on their way to the log
  std::stop_source clearStop_;  // ends a running clearing when the window closes
  // The watch (the subscription), the builds and clearing, which it runs
  // one at a time, releases, and the server's starts and stops, in press
  // order. Last: its threads report to everything above.
  std::unique_ptr<DevSession> session_;
};

}  // namespace kel
