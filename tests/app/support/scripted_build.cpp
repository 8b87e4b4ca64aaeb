/*
 * Each function returned shares one state block with its ScriptedBuild, so hold, release and
 * started reach builds already running on other threads.
 */
#include "support/scripted_build.h"

namespace kel::test {

void ScriptedBuild::hold() {
  std::lock_guard lock(shared_->mutex);
  shared_->held = true;
}

void ScriptedBuild::release() {
  std::lock_guard lock(shared_->mutex);
  shared_->held = false;
  shared_->changed.notify_all();
}

int ScriptedBuild::started() {
  std::lock_guard lock(shared_->mutex);
  return shared_->started;
}

BuildFunction ScriptedBuild::function() {
  return [shared = shared_](const std::filesystem::path& input, const std::filesystem::path& target,
                            const BuildOptions& options) {
    bool held = false;
    {
      std::lock_guard lock(shared->mutex);
      ++shared->started;
      held = shared->held;
    }
    // Progress is reported only when the build finds itself held.
    if (held && options.onProgress) options.onProgress({"ember-realms", 1, 2, 3, 7});
    {
      std::unique_lock lock(shared->mutex);
      // With a stop token, wait returns the predicate's value: false means a stop was requested
      // while still held.
      if (!shared->changed.wait(lock, options.stop, [&] { return !shared->held; })) {
        throw BuildCancelled();
      }
    }
    return buildAll(input, target, options);
  };
}

}  // namespace kel::test
