// Watching the input folder: every change below it requests a build.
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "dev_loop/dev_loop.h"
#include "shared/general_error.h"

namespace kel {

void DevToolHomePageState::_startWatchingInputFolder() {
  if (!inputFolder_) {
    _log("⚠️ Cannot watch — no input folder selected");
    return;
  }
  _log("👁️ Watching " + *inputFolder_ + " for changes...");
  // A new generation first: events of the old watch already queued for this
  // thread are dropped as well, so the old folder goes quiet at once.
  const std::uint64_t generation = ++watchGeneration_;
  watchSubscription_.reset();
  ignoreDevOutputFolder();

  WatchCallbacks callbacks;
  callbacks.onEvent = [this, generation](const WatchEvent& event) {
    onGuiThread([this, generation, event] {
      if (generation == watchGeneration_) onWatchEvent(event);
    });
  };
  callbacks.onProblem = [this, generation](const std::string& message) {
    onGuiThread([this, generation, message] {
      if (generation == watchGeneration_) _log(message);
    });
  };
  WatchOptions options = services_.watchOptions;
  options.ignored = ignored_;
  try {
    watchSubscription_ =
        startDirectoryWatch(pathFromUtf8(*inputFolder_), std::move(callbacks), std::move(options));
  } catch (const std::exception& error) {
    _log("⚠️ Could not watch " + *inputFolder_ + " (" + errorText(error) +
         ") — changes will not rebuild; use \"Build Now\" or select the folder again.");
  }
}

// Builds write into the dev output folder: an input folder that contains it
// would otherwise see every build as a change and rebuild without end.
void DevToolHomePageState::ignoreDevOutputFolder() {
  if (devOutputIgnored_) return;
  try {
    // Not getDevOutputDirectory: watching must not create the folder.
    ignored_->addForGood(platform_.applicationSupportDirectory() / "dev_output");
    devOutputIgnored_ = true;
  } catch (const std::exception&) {
    // Without the directory no build can write there either.
  }
}

void DevToolHomePageState::onWatchEvent(const WatchEvent& event) {
  _log("📁 Detected " + std::string(watchChangeWord(event.change)) + " at " + utf8Path(event.path));
  // Every event asks for a build that starts after it; a burst (a save, a
  // checkout, a deleted folder) settles into one.
  requestBuild(kBurstSettle);
}

}  // namespace kel
