// The build log and the development build.
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "dev_loop/dev_loop.h"
#include "dev_loop/dev_output_folder.h"
#include "dev_loop/progress_gate.h"
#include "shared/general_error.h"

#include <iostream>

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
  requestBuild(std::chrono::milliseconds(0));
}

void DevToolHomePageState::requestBuild(std::chrono::milliseconds settle) {
  if (!inputFolder_) {
    _log("⚠️ Input folder not set.");
    return;
  }
  std::filesystem::path appSupport;
  try {
    appSupport = platform_.applicationSupportDirectory();
  } catch (const std::exception& error) {
    _log("❌ Error during build: " + errorText(error));
    return;
  }
  // A request that arrives while a build runs waits as the one pending build;
  // later requests merge into it and hand it the then current input folder.
  outputFolderWorker_.postMerging(
      "build",
      [this, input = pathFromUtf8(*inputFolder_), appSupport] {
        runQueuedBuild(input, appSupport);
      },
      settle);
}

void DevToolHomePageState::runQueuedBuild(const std::filesystem::path& input,
                                          const std::filesystem::path& appSupport) {
  std::filesystem::path target;
  try {
    target = devOutputFolderIn(appSupport);
  } catch (const std::exception& error) {
    logFromWorker("❌ Error during build: " + errorText(error));
    return;
  }
  logFromWorker("🛠️ Building systems...");
  onGuiThread([this] { emit buildStarted(); });
  BuildOptions options;
  options.isDev = true;
  ProgressGate gate(std::chrono::milliseconds(0), std::chrono::milliseconds(50));
  options.onProgress = [this, &gate](const BuildProgress& progress) {
    if (gate.open()) reportProgress(progress);
  };
  const DevBuildOutcome outcome = kel::runDevBuild(services_.build, input, target, options);
  onGuiThread([this] { emit buildEnded(); });
  if (outcome.succeeded()) {
    logFromWorker("✅ Build complete.");
  } else {
    logFromWorker("❌ Error during build: " + outcome.errorText);
    std::cerr << "❌ Error during build of " << utf8Path(input) << ": " << outcome.errorMessage
              << std::endl;
  }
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
