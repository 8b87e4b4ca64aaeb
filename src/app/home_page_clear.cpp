// Emptying the dev output folder after confirmation.
#include "app/dev_tool_home_page_state.h"
#include "dev_loop/dev_output_folder.h"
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
  // A file where the folder should be counts as no folder: there is nothing
  // to empty, and asking first would only end in a failure.
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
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
}

void DevToolHomePageState::confirmAndClear(const std::filesystem::path& folder) {
  if (!platform_.confirmClearOutput()) return;
  auto clear = [this, folder] {
    try {
      deleteFolderEntries(folder);
      logFromWorker("🧹 Output folder cleared.");
    } catch (const std::exception& error) {
      logFromWorker("❌ Failed to clear output folder: " + errorText(error));
    }
  };
  // Queued behind a running build and ahead of builds requested later, so
  // deleting and writing never overlap in the folder.
  try {
    devLoop().runBetweenBuilds(std::move(clear));
  } catch (const std::exception& error) {
    _log("❌ Failed to clear output folder: " + errorText(error));
  }
}

}  // namespace kel
