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
#include <memory>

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
  const std::string target = *outputFolder_;
  try {
    // On the session's work threads, shared with a dev build that runs
    // meanwhile.
    devSession().release(pathFromUtf8(input), pathFromUtf8(target), releaseReports(target));
  } catch (const std::exception& error) {
    _log("❌ Error during release: " + errorText(error));
    endRelease();
  }
}

ReleaseReports DevToolHomePageState::releaseReports(const std::string& target) {
  ReleaseReports reports;
  // The same progress bar as a development build.
  auto gate =
      std::make_shared<ProgressGate>(std::chrono::milliseconds(0), std::chrono::milliseconds(50));
  // The bar ends only where it began: a release cancelled before it began
  // never started it. Both reports come on the release thread.
  auto started = std::make_shared<bool>(false);
  reports.onStarted = [this, started] {
    *started = true;
    onGuiThread([this] { emit buildStarted(); });
  };
  reports.onProgress = [this, gate](const BuildProgress& progress) {
    if (gate->open()) reportProgress(progress);
  };
  reports.onFinished = [this, target, started](const DevBuildOutcome& outcome) {
    if (*started) onGuiThread([this] { emit buildEnded(); });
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
  };
  return reports;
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
