// The workbench screen's state: the loaded configuration, the input folder,
// the build log, the folder watch, the local server and its addresses, and the
// operations behind every control. The view (DevToolHomePage) only reads the
// fields and calls the operations.
//
// All fields live on the GUI thread. Slow work (builds, clearing, server start
// and stop, release builds) runs on background workers and reports back
// through queued calls, so the window stays responsive and log lines keep the
// order in which the work produced them.
#pragma once

#include "app/directory_watch.h"
#include "app/home_page_services.h"
#include "app/serial_worker.h"
#include "config/dev_config.h"
#include "local_server/local_server.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
  // Cancels the watch and waits for running background work; waiting work is
  // dropped. The server is left to end with the process.
  ~DevToolHomePageState() override;

  // Fields, read by the view; written only by the operations below.
  std::optional<std::string> inputFolder;
  std::optional<std::string> outputFolder;  // chosen for a release during this run
  std::vector<std::string> logLines;
  std::unique_ptr<DirectoryWatch> watchSubscription;
  DevConfig _config;
  bool isLoading = true;
  bool isServerRunning = false;
  std::vector<std::string> serverUrls;

  // Build log and development builds (home_page_build.cpp).
  void _log(const std::string& message);
  std::filesystem::path getDevOutputDirectory();
  void buildNow();
  void _triggerBuild();

  // Configuration and folder selection (home_page_config.cpp).
  void _loadConfig();
  void _pickInputFolder();
  // False when the chosen folder could not be saved (already reported).
  bool _pickOutputFolder();

  // Input folder watching (home_page_watch.cpp).
  void _startWatchingInputFolder();

  // Release packaging (home_page_release.cpp).
  void _handleCreateRelease();
  void _showRepositoryReminderDialog();

  // Output clearing (home_page_clear.cpp).
  void _clearOutputFolder();

  // Server controls (home_page_server.cpp).
  void _toggleServer();
  void openInBrowser();
  void _openInBrowser();

 signals:
  // A shown field other than the log changed (inputFolder, isLoading,
  // isServerRunning, serverUrls).
  void changed();
  // One line was appended to the build log.
  void lineLogged(const QString& line);

 private:
  void _onGuiThread(std::function<void()> task);
  void _logFromWorker(std::string line);
  bool _saveConfig();
  void _runDevBuild(const std::filesystem::path& input, const std::filesystem::path& appSupport);
  void _onWatchEvent(const WatchEvent& event);
  void _confirmAndClear(const std::filesystem::path& folder);
  void _stopServer(std::function<void()> afterStopped);
  void _onServerStarted(std::vector<std::string> urls);

  HomePageServices services_;
  PlatformServices& platform_;
  LocalServer server;                  // used on serverWorker_ only
  std::uint64_t watchGeneration_ = 0;  // events of older watches are dropped
  SerialWorker outputFolderWorker_;    // builds and clearing: never two at once
  SerialWorker serverWorker_;          // start and stop, in press order
  SerialWorker releaseWorker_;         // release builds, one at a time
};

}  // namespace kel
