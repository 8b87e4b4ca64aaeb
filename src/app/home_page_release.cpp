// Release packaging: a non-development build into a folder the author picks.
#include "app/community_repository_directory.h"
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "shared/general_error.h"
#include "system_builder/build.h"

#include <QUrl>

#include <chrono>
#include <iostream>

namespace kel {

void DevToolHomePageState::_handleCreateRelease() {
  if (!inputFolder) {
    _log("Please select an input directory first.");
    return;
  }
  const std::string input = *inputFolder;
  if (!_pickOutputFolder()) return;
  if (!outputFolder) {
    _log("Release packaging cancelled.");
    return;
  }
  const std::string target = *outputFolder;
  _log("Generating release package...");
  releaseWorker_.post([this, input, target] {
    try {
      const auto started = std::chrono::steady_clock::now();
      generateAllFiles(pathFromUtf8(input), pathFromUtf8(target), false);
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now() - started)
                               .count();
      _onGuiThread([this, target, seconds] {
        _log("✅ Release package created in " + target + " (" + std::to_string(seconds) + "s)");
        _showRepositoryReminderDialog();
      });
    } catch (const std::exception& error) {
      _logFromWorker("❌ Error during release: " + errorText(error));
      std::cerr << "❌ Error during release into " << target << ": " << error.what() << std::endl;
    }
  });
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
