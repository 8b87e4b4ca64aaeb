// The author's loop: watch the input folder and rebuild after every burst of
// changes, one build at a time, into one target folder. `kel dev` runs it on
// its own (start, then stop on Ctrl-C); the window drives the same engine,
// watching whichever folder the author selected, asking for builds from its
// buttons and logging each change that the loop reports.
#pragma once

#include "dev_loop/dev_build.h"
#include "dev_loop/directory_watch.h"
#include "dev_loop/ignored_folders.h"
#include "dev_loop/ready_signal.h"
#include "dev_loop/serial_worker.h"
#include "dev_loop/superseded_failures.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace kel {

// Changes closer together than this are one burst and give one build: an
// editor's save is several events within a millisecond or two.
inline constexpr std::chrono::milliseconds kBurstSettle{15};
// A burst that never ends (an autosaving editor, a log written inside the
// input) still gets a build this long after its first change that waits for
// one, or as soon as the build before it ends when that is later.
inline constexpr std::chrono::milliseconds kLongestSettle{300};

struct DevLoopSettings {
  std::filesystem::path input;   // what start() watches and builds
  std::filesystem::path target;  // never watched, also when it lies inside the input
  WatchOptions watch;
  // Folders left out of every watch of this loop besides the target; the
  // window adds a release folder while it writes there. Made when empty.
  std::shared_ptr<IgnoredFolders> ignored;
  std::chrono::milliseconds settle = kBurstSettle;
  std::chrono::milliseconds longestSettle = kLongestSettle;
  BuildFunction build = builderBuildFunction();
  BuildOptions buildOptions;  // onProgress and stop are set by the loop
  // When a failure on a file that was being written is shown all the same.
  SupersedeLimits supersede;
};

// Called on the loop's threads, never two at once for one build.
struct DevLoopReports {
  // Each change that the watch reports, before the build it asks for. On
  // the watch's thread; it must return soon.
  std::function<void(const WatchEvent&)> onChange;
  std::function<void()> onBuildStarted;
  std::function<void(const BuildProgress&)> onProgress;
  // Every build that started ends here, a superseded one too (marked so,
  // and followed by the build that takes its place).
  std::function<void(const DevBuildOutcome&)> onBuildFinished;
  std::function<void(const std::string&)> onWatchProblem;
};

class DevLoop {
 public:
  DevLoop(DevLoopSettings settings, DevLoopReports reports);
  ~DevLoop();
  DevLoop(const DevLoop&) = delete;
  DevLoop& operator=(const DevLoop&) = delete;

  // Watches the settings' input, then builds once; changes saved during that
  // build give one more build after it.
  void start();
  // Watches `input` from now on instead of the folder watched so far, and
  // builds it at the next request; no build is asked for here. Returns at
  // once: the watch takes its starting point on its own thread, and builds
  // wait for it. Throws when the watch cannot be started (the input is taken
  // all the same).
  void watch(const std::filesystem::path& input);
  // Ends the watch; no change is reported after this returns.
  void stopWatching();
  bool watching() const { return watch_ != nullptr; }
  // Asks for a build of the current input that starts after now. Requests
  // that wait together give one build.
  void requestBuild();
  // Runs `task` on the build thread after the running build and before any
  // requested later, for work that must not overlap a build (clearing the
  // target).
  void runBetweenBuilds(std::function<void()> task);
  // Asks a running build to stop at its next file, or its wait for another
  // build's lock on the target to end; returns at once. No build starts
  // after it.
  void cancel();
  // Cancels, ends the watch and returns when a running build has ended. No
  // report arrives after it returns.
  void stop();
  bool building() const { return builds_.busy(); }

 private:
  void requestBuild(std::chrono::milliseconds settle);
  void build();
  std::filesystem::path currentInput() const;
  // Waits until the current watch has its starting point; false when the
  // loop was cancelled first.
  bool waitForWatch();

  DevLoopSettings settings_;
  DevLoopReports reports_;
  std::shared_ptr<IgnoredFolders> ignored_;
  std::stop_source stop_;
  mutable std::mutex inputMutex_;
  std::filesystem::path input_;    // guarded by inputMutex_
  SupersededFailures superseded_;  // used by the build thread and the watch's
  // Set once the current watch has its starting point, or when it ends;
  // guarded by inputMutex_.
  std::shared_ptr<ReadySignal> watchReady_ = std::make_shared<ReadySignal>();
  std::unique_ptr<DirectoryWatch> watch_;
  // Last: it runs builds that use everything above, so it must go first.
  SerialWorker builds_;
};

}  // namespace kel
