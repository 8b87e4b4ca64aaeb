// The build log and the development build, which the dev session runs.
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "dev_loop/dev_output_folder.h"
#include "dev_loop/progress_gate.h"
#include "shared/general_error.h"

#include <iostream>
#include <memory>
#include <stdexcept>

namespace kel {

void DevToolHomePageState::_log(const std::string& message) {
  logLines_.push_back(message);
  emit lineLogged(QString::fromStdString(message));
}

std::filesystem::path DevToolHomePageState::getDevOutputDirectory() {
  return devOutputFolderIn(platform_.applicationSupportDirectory());
}

void DevToolHomePageState::buildNow() {
  _log("Build triggered manually");
  _triggerBuild();
}

void DevToolHomePageState::_triggerBuild() {
  if (!inputFolder_) {
    _log("⚠️ Input folder not set.");
    return;
  }
  try {
    // A request that arrives while a build runs waits as the one pending
    // build; later requests merge into it. Builds read the watched folder,
    // which is the current input folder.
    devSession().requestBuild();
  } catch (const std::exception& error) {
    _log("❌ Error during build: " + errorText(error));
  }
}

// Builds run one at a time on the loop's thread, so one is enough.
struct DevToolHomePageState::RunningBuild {
  ProgressGate gate;
  bool inputMissing = false;
};

namespace {

// Thrown instead of building when the input folder is not there.
struct InputFolderMissing : std::runtime_error {
  InputFolderMissing() : std::runtime_error("the input folder is missing") {}
};

}  // namespace

DevSession& DevToolHomePageState::devSession() {
  if (session_) return *session_;
  auto running = std::make_shared<RunningBuild>();
  DevSessionSettings settings;
  // Not getDevOutputDirectory: watching must not create the folder; each
  // build makes it when missing, and the server is started only after the
  // folder has been looked up.
  settings.loop.target = platform_.applicationSupportDirectory() / "dev_output";
  settings.loop.watch = services_.watchOptions;
  settings.loop.build = [this, running, build = services_.build](
                            const std::filesystem::path& input, const std::filesystem::path& target,
                            const BuildOptions& options) {
    // A missing or vanished input folder is the watch's to report, in its
    // one line; a build of nothing adds no line of its own.
    std::error_code error;
    running->inputMissing = !std::filesystem::is_directory(input, error);
    if (running->inputMissing) throw InputFolderMissing();
    logFromWorker("🛠️ Building systems...");
    // Every build looks the folder up afresh, making it when missing
    // (removed by hand, say) before the builder runs.
    std::filesystem::create_directories(target);
    return build(input, target, options);
  };
  settings.loop.buildOptions.isDev = true;
  settings.releaseBuild = services_.build;
  settings.server = services_.server;
  session_ = std::make_unique<DevSession>(std::move(settings), devSessionReports(running));
  return *session_;
}

DevSessionReports DevToolHomePageState::devSessionReports(std::shared_ptr<RunningBuild> running) {
  DevSessionReports session;
  DevLoopReports& reports = session.loop;
  reports.onChange = [this](const WatchEvent& event) { changes_.add(event); };
  reports.onWatchProblem = [this](const std::string& line) { logFromWorker(line); };
  reports.onBuildStarted = [this, running] {
    running->gate = ProgressGate(std::chrono::milliseconds(0), std::chrono::milliseconds(50));
    running->inputMissing = false;
    onGuiThread([this] { emit buildStarted(); });
  };
  reports.onProgress = [this, running](const BuildProgress& progress) {
    if (running->gate.open()) reportProgress(progress);
  };
  reports.onBuildFinished = [this, running](const DevBuildOutcome& outcome) {
    onGuiThread([this] { emit buildEnded(); });
    // Only the window's close cancels a build; it has nothing to report. A
    // superseded build read a file mid-save: the build after it reports.
    if (outcome.cancelled || outcome.superseded || running->inputMissing) return;
    onDevBuildFinished(outcome);
  };
  return session;
}

void DevToolHomePageState::onDevBuildFinished(const DevBuildOutcome& outcome) {
  if (outcome.succeeded()) {
    logFromWorker("✅ Build complete.");
    return;
  }
  logFromWorker("❌ Error during build: " + outcome.errorText);
  std::cerr << "❌ Error during build: " << outcome.errorMessage << std::endl;
}

void DevToolHomePageState::reportProgress(const BuildProgress& progress) {
  onGuiThread([this, system = QString::fromStdString(std::string(progress.system)),
               number = static_cast<int>(progress.systemNumber),
               count = static_cast<int>(progress.systemCount),
               done = static_cast<int>(progress.resourcesDone),
               total = static_cast<int>(progress.resourcesTotal)] {
    emit buildProgressed(system, number, count, done, total);
  });
}

}  // namespace kel
