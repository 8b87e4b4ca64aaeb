// Release packaging: a non-development build into a folder the author picks.
#include "app/community_repository_directory.h"
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "dev_loop/dev_build.h"
#include "dev_loop/progress_gate.h"
#include "shared/general_error.h"

#include <QUrl>

#include <chrono>
#include <iostream>

namespace kel {

void DevToolHomePageState::_handleCreateRelease() {
  // One release at a time: a second one would stack its folder picker and the
  // first one's reminder over each other. The button is disabled meanwhile.
  if (isReleasing_) return;
  if (!inputFolder_) {
    _log("Please select an input directory first.");
    return;
  }
  const std::string input = *inputFolder_;
  isReleasing_ = true;
  emit changed();
  _pickOutputFolder([this, input](bool saved) {
    if (!saved) {
      endRelease();
      return;
    }
    continueRelease(input);
  });
}

void DevToolHomePageState::continueRelease(const std::string& input) {
  if (!outputFolder_) {
    _log("Release packaging cancelled.");
    endRelease();
    return;
  }
  _log("Generating release package...");
  releaseWorker_.post([this, input, target = *outputFolder_] { runRelease(input, target); });
}

void DevToolHomePageState::runRelease(const std::string& input, const std::string& target) {
  // The release's own writes are no change of the sources, even when it
  // writes below the input folder.
  const auto ignoring = ignored_->ignoreWhile(pathFromUtf8(target));
  BuildOptions options;
  options.isDev = false;
  options.stop = releaseStop_.get_token();
  // The same progress bar as a development build.
  ProgressGate gate(std::chrono::milliseconds(0), std::chrono::milliseconds(50));
  options.onProgress = [this, &gate](const BuildProgress& progress) {
    if (gate.open()) reportProgress(progress);
  };
  onGuiThread([this] { emit buildStarted(); });
  const DevBuildOutcome outcome =
      runDevBuild(services_.build, pathFromUtf8(input), pathFromUtf8(target), options);
  onGuiThread([this] { emit buildEnded(); });
  if (outcome.cancelled) {
    // Only the window's close cancels a release; it has nothing to report.
    onGuiThread([this] { endRelease(); });
    return;
  }
  if (!outcome.succeeded()) {
    logFromWorker("❌ Error during release: " + outcome.errorText);
    std::cerr << "❌ Error during release into " << target << ": " << outcome.errorMessage
              << std::endl;
    onGuiThread([this] { endRelease(); });
    return;
  }
  // Whole seconds, truncated, of the build alone.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(outcome.elapsed).count();
  onGuiThread([this, target, seconds] {
    _log("✅ Release package created in " + target + " (" + std::to_string(seconds) + "s)");
    _showRepositoryReminderDialog();
    endRelease();
  });
}

void DevToolHomePageState::endRelease() {
  isReleasing_ = false;
  emit changed();
}

void DevToolHomePageState::_showRepositoryReminderDialog() {
  const std::string host =
      QUrl(QString::fromUtf8(kCommunityRepositoryDirectoryUrl)).host().toStdString();
  if (platform_.showRepositoryReminder(host) != ReminderAnswer::openSite) return;
  if (platform_.canOpenUrl(kCommunityRepositoryDirectoryUrl)) {
    platform_.openUrl(kCommunityRepositoryDirectoryUrl);
  }
}

}  // namespace kel
