// Loading the configuration and selecting folders.
#include "app/dev_tool_home_page_state.h"
#include "shared/general_error.h"

namespace kel {

void DevToolHomePageState::_loadConfig() {
  try {
    _config = DevConfig::load(platform_.applicationSupportDirectory());
  } catch (const std::exception& error) {
    // Without a readable application-support directory the tool still works
    // for this run; only remembering folders does not.
    _config = DevConfig{};
    _log("❌ Failed to load config: " + errorText(error));
  }
  inputFolder = _config.inputFolder;
  isLoading = false;
  emit changed();
  if (inputFolder) {
    _log("📂 Restored input folder: " + *inputFolder);
    _startWatchingInputFolder();
  }
}

bool DevToolHomePageState::_saveConfig() {
  try {
    _config.save(platform_.applicationSupportDirectory());
    return true;
  } catch (const std::exception& error) {
    _log("❌ Failed to save config: " + errorText(error));
    return false;
  }
}

void DevToolHomePageState::_pickInputFolder() {
  const auto chosen = platform_.pickFolder();
  if (!chosen) return;
  _config.inputFolder = *chosen;
  if (!_saveConfig()) return;
  inputFolder = *chosen;
  emit changed();
  _log("Input folder set to: " + *chosen);
  _startWatchingInputFolder();
  _triggerBuild();
}

bool DevToolHomePageState::_pickOutputFolder() {
  const auto chosen = platform_.pickFolder();
  if (!chosen) return true;
  _config.outputFolder = *chosen;
  if (!_saveConfig()) return false;
  outputFolder = *chosen;
  return true;
}

}  // namespace kel
