// Loading the configuration and selecting folders.
#include "app/dev_tool_home_page_state.h"
#include "base/thread_context.h"
#include "shared/general_error.h"

#include <thread>

namespace kel {

void DevToolHomePageState::_loadConfig() {
  std::filesystem::path appSupport;
  try {
    appSupport = platform_.applicationSupportDirectory();
  } catch (const std::exception& error) {
    // Without an application-support directory the tool still works for this
    // run; only remembering folders does not.
    _log("❌ Failed to load config: " + errorText(error));
    onConfigLoaded(DevConfig{});
    return;
  }
  // Read on a thread of its own that is never waited for: a configuration file
  // on a hung network home must not freeze the window nor keep it from closing.
  std::thread(withThreadContext([mailbox = mailbox_, appSupport, this] {
    std::optional<DevConfig> config;
    std::string failure;
    try {
      config = DevConfig::load(appSupport);
    } catch (const std::exception& error) {
      failure = errorText(error);
    }
    // `this` is used only on the GUI thread, and only while the mailbox is open.
    mailbox->post([this, config = std::move(config), failure = std::move(failure)] {
      if (!config) _log("❌ Failed to load config: " + failure);
      onConfigLoaded(config.value_or(DevConfig{}));
    });
  })).detach();
}

void DevToolHomePageState::onConfigLoaded(DevConfig config) {
  config_ = std::move(config);
  inputFolder_ = config_.inputFolder;
  isLoading_ = false;
  emit changed();
  if (inputFolder_) {
    _log("📂 Restored input folder: " + *inputFolder_);
    _startWatchingInputFolder();
  }
}

void DevToolHomePageState::saveConfig(std::function<void()> onSaved,
                                      std::function<void()> onFailed) {
  std::filesystem::path appSupport;
  try {
    appSupport = platform_.applicationSupportDirectory();
  } catch (const std::exception& error) {
    _log("❌ Failed to save config: " + errorText(error));
    if (onFailed) onFailed();
    return;
  }
  // Written off the GUI thread, saves in the order they were asked for; what
  // follows a save waits for it, so a failed save still stops its action.
  diskJobs_->post([mailbox = mailbox_, config = config_, appSupport, this,
                   onSaved = std::move(onSaved), onFailed = std::move(onFailed)] {
    std::optional<std::string> failure;
    try {
      config.save(appSupport);
    } catch (const std::exception& error) {
      failure = errorText(error);
    }
    // `this` is used only on the GUI thread, and only while the mailbox is open.
    mailbox->post([this, failure, onSaved, onFailed] {
      if (!failure) {
        onSaved();
        return;
      }
      _log("❌ Failed to save config: " + *failure);
      if (onFailed) onFailed();
    });
  });
}

void DevToolHomePageState::_pickInputFolder() {
  const auto chosen = platform_.pickFolder();
  if (!chosen) return;
  config_.inputFolder = *chosen;
  saveConfig([this, folder = *chosen] {
    inputFolder_ = folder;
    emit changed();
    _log("Input folder set to: " + folder);
    _startWatchingInputFolder();
    _triggerBuild();
  });
}

void DevToolHomePageState::_pickOutputFolder(std::function<void(bool saved)> then) {
  const auto chosen = platform_.pickFolder();
  if (!chosen) {
    then(true);
    return;
  }
  config_.outputFolder = *chosen;
  saveConfig(
      [this, folder = *chosen, then] {
        outputFolder_ = folder;
        then(true);
      },
      [then] { then(false); });
}

}  // namespace kel
