// Watching the input folder: the dev session watches it and builds after every
// burst of changes; the screen logs each change it reports.
#include "app/dev_tool_home_page_state.h"
#include "base/path_text.h"
#include "shared/general_error.h"

namespace kel {

void DevToolHomePageState::_startWatchingInputFolder() {
  if (!inputFolder_) {
    _log("⚠️ Cannot watch — no input folder selected");
    return;
  }
  _log("👁️ Watching " + *inputFolder_ + " for changes...");
  try {
    DevSession& session = devSession();
    // Changes of the old watch that have not reached the log yet are dropped
    // with it, so the old folder goes quiet at once.
    session.stopWatching();
    changes_.drop();
    session.watch(pathFromUtf8(*inputFolder_));
  } catch (const std::exception& error) {
    _log("⚠️ Could not watch " + *inputFolder_ + " (" + errorText(error) +
         ") — changes will not rebuild; use \"Build Now\" or select the folder again.");
  }
}

// Every change gets its line, in the order reported; the session has asked for
// the build that follows them, whose first line is queued behind this batch.
void DevToolHomePageState::onChanges(const std::vector<WatchEvent>& changes) {
  for (const auto& change : changes) {
    _log("📁 Detected " + std::string(watchChangeWord(change.change)) + " at " +
         utf8Path(change.path));
  }
}

}  // namespace kel
