// Watching the input folder: every change below it requests a build.
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "shared/general_error.h"

namespace kel {

void DevToolHomePageState::_startWatchingInputFolder() {
  if (!inputFolder) {
    _log("⚠️ Cannot watch — no input folder selected");
    return;
  }
  _log("👁️ Watching " + *inputFolder + " for changes...");
  // A new generation first: events of the old watch already queued for this
  // thread are dropped as well, so the old folder goes quiet at once.
  const std::uint64_t generation = ++watchGeneration_;
  watchSubscription.reset();

  WatchCallbacks callbacks;
  callbacks.onEvent = [this, generation](const WatchEvent& event) {
    _onGuiThread([this, generation, event] {
      if (generation == watchGeneration_) _onWatchEvent(event);
    });
  };
  callbacks.onProblem = [this, generation](const std::string& message) {
    _onGuiThread([this, generation, message] {
      if (generation == watchGeneration_) _log(message);
    });
  };
  try {
    watchSubscription = startDirectoryWatch(pathFromUtf8(*inputFolder), std::move(callbacks),
                                            services_.watchOptions);
  } catch (const std::exception& error) {
    _log("⚠️ Could not watch " + *inputFolder + " (" + errorText(error) +
         ") — changes will not rebuild; use \"Build Now\" or select the folder again.");
  }
}

void DevToolHomePageState::_onWatchEvent(const WatchEvent& event) {
  _log("📁 Detected " + std::string(watchChangeWord(event.change)) + " at " + utf8Path(event.path));
  _triggerBuild();
}

}  // namespace kel
