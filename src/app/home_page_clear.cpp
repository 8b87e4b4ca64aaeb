// Emptying the dev output folder after confirmation.
#include "app/dev_tool_home_page_state.h"
#include "dev_loop/output_clearing.h"
#include "shared/general_error.h"

#include <iostream>

namespace kel {

void DevToolHomePageState::_clearOutputFolder() {
  withDevOutputDirectory(
      [this](const std::filesystem::path& folder, bool isFolder) {
        // A file where the folder should be counts as no folder: there is
        // nothing to empty, and asking first would only end in a failure.
        if (!isFolder) {
          _log("⚠️ Output folder does not exist.");
          return;
        }
        if (!isServerRunning_) {
          confirmAndClear(folder);
          return;
        }
        // The server serves this folder: stop it before asking, whatever the answer.
        _log("🛑 Stopping server before clearing output...");
        stopServer([this, folder] { confirmAndClear(folder); });
      },
      [this](const std::string& error) { _log("❌ Failed to clear output folder: " + error); });
}

void DevToolHomePageState::confirmAndClear(const std::filesystem::path& folder) {
  if (!platform_.confirmClearOutput()) return;
  auto clear = [this, folder, stop = clearStop_.get_token()] {
    try {
      // Waiting for another process's build into the folder says so on the
      // console, as a build does; the build log keeps to its own lines.
      const ClearOutcome outcome = clearOutputFolder(
          folder, stop, [](const std::string& notice) { std::cerr << notice << std::endl; });
      // Only the window's close cancels a clearing; it has nothing to report.
      if (outcome == ClearOutcome::cleared) logFromWorker("🧹 Output folder cleared.");
    } catch (const std::exception& error) {
      logFromWorker("❌ Failed to clear output folder: " + errorText(error));
    }
  };
  // Queued behind a running build and ahead of builds requested later, so
  // that this window's builds and the clearing never overlap; the folder's
  // lock keeps other processes' builds out as well.
  try {
    devSession().runBetweenBuilds(std::move(clear));
  } catch (const std::exception& error) {
    _log("❌ Failed to clear output folder: " + errorText(error));
  }
}

}  // namespace kel
