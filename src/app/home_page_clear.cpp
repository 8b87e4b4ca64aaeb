// Emptying the dev output folder after confirmation.
#include "app/dev_output_folder.h"
#include "app/dev_tool_home_page_state.h"
#include "shared/general_error.h"

namespace kel {

void DevToolHomePageState::_clearOutputFolder() {
  std::filesystem::path folder;
  try {
    folder = getDevOutputDirectory();
  } catch (const std::exception& error) {
    _log("❌ Failed to clear output folder: " + errorText(error));
    return;
  }
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) {
    _log("⚠️ Output folder does not exist.");
    return;
  }
  if (!isServerRunning) {
    _confirmAndClear(folder);
    return;
  }
  // The server serves this folder: stop it before asking, whatever the answer.
  _log("🛑 Stopping server before clearing output...");
  _stopServer([this, folder] { _confirmAndClear(folder); });
}

void DevToolHomePageState::_confirmAndClear(const std::filesystem::path& folder) {
  if (!platform_.confirmClearOutput()) return;
  // Queued behind a running build and ahead of builds requested later, so
  // deleting and writing never overlap in the folder.
  outputFolderWorker_.post([this, folder] {
    try {
      deleteFolderEntries(folder);
      _logFromWorker("🧹 Output folder cleared.");
    } catch (const std::exception& error) {
      _logFromWorker("❌ Failed to clear output folder: " + errorText(error));
    }
  });
}

}  // namespace kel
