// The build log and the development build.
#include "app/dev_output_folder.h"
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "shared/general_error.h"
#include "system_builder/build.h"

#include <iostream>

namespace kel {

void DevToolHomePageState::_log(const std::string& message) {
  logLines.push_back(message);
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
  if (!inputFolder) {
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
  outputFolderWorker_.postMerging("build", [this, input = pathFromUtf8(*inputFolder), appSupport] {
    _runDevBuild(input, appSupport);
  });
}

void DevToolHomePageState::_runDevBuild(const std::filesystem::path& input,
                                        const std::filesystem::path& appSupport) {
  try {
    const auto target = devOutputFolderIn(appSupport);
    _logFromWorker("🛠️ Building systems...");
    generateAllFiles(input, target, true);
    _logFromWorker("✅ Build complete.");
  } catch (const std::exception& error) {
    _logFromWorker("❌ Error during build: " + errorText(error));
    std::cerr << "❌ Error during build of " << utf8Path(input) << ": " << error.what() << std::endl;
  }
}

}  // namespace kel
