// The build log and the development build, which the dev loop runs.
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "dev_loop/dev_output_folder.h"
#include "dev_loop/progress_gate.h"
#include "shared/general_error.h"

#include <iostream>
#include <memory>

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
    devLoop().requestBuild();
  } catch (const std::exception& error) {
    _log("❌ Error during build: " + errorText(error));
  }
}

DevLoop& DevToolHomePageState::devLoop() {
  if (loop_) return *loop_;
  DevLoopSettings settings;
  // Not getDevOutputDirectory: watching must not create the folder; each
  // build makes it when missing.
  settings.target = platform_.applicationSupportDirectory() / "dev_output";
  settings.watch = services_.watchOptions;
  settings.ignored = ignored_;
  // Every build looks the folder up afresh, making it when missing (removed
  // by hand, say) before the builder runs.
  settings.build = [build = services_.build](const std::filesystem::path& input,
                                             const std::filesystem::path& target,
                                             const BuildOptions& options) {
    std::filesystem::create_directories(target);
    return build(input, target, options);
  };
  settings.buildOptions.isDev = true;
  loop_ = std::make_unique<DevLoop>(std::move(settings), devLoopReports());
  return *loop_;
}

DevLoopReports DevToolHomePageState::devLoopReports() {
  DevLoopReports reports;
  reports.onChange = [this](const WatchEvent& event) { changes_.add(event); };
  reports.onWatchProblem = [this](const std::string& line) { logFromWorker(line); };
  // Builds run one at a time on the loop's thread, so the gate belongs to the
  // running build.
  auto gate = std::make_shared<ProgressGate>();
  reports.onBuildStarted = [this, gate] {
    *gate = ProgressGate(std::chrono::milliseconds(0), std::chrono::milliseconds(50));
    logFromWorker("🛠️ Building systems...");
    onGuiThread([this] { emit buildStarted(); });
  };
  reports.onProgress = [this, gate](const BuildProgress& progress) {
    if (gate->open()) reportProgress(progress);
  };
  reports.onBuildFinished = [this](const DevBuildOutcome& outcome) { onDevBuildFinished(outcome); };
  return reports;
}

void DevToolHomePageState::onDevBuildFinished(const DevBuildOutcome& outcome) {
  onGuiThread([this] { emit buildEnded(); });
  if (outcome.superseded) return;  // it read a file mid-save; the build after it reports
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
