// The author's loop without a window: build once, then watch the input folder
// and rebuild after every burst of changes, one build at a time. `kel dev`
// runs it; the window drives the same watch and build queue itself, because
// its log reports every change on its own line.
#pragma once

#include "dev_loop/dev_build.h"
#include "dev_loop/directory_watch.h"
#include "dev_loop/serial_worker.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kel {

// Changes closer together than this are one burst and give one build: an
// editor's save is several events within a millisecond or two.
inline constexpr std::chrono::milliseconds kBurstSettle{15};

struct DevLoopSettings {
  std::filesystem::path input;
  std::filesystem::path target;  // never watched, also when it lies inside `input`
  WatchOptions watch;
  std::chrono::milliseconds settle = kBurstSettle;
  BuildFunction build = builderBuildFunction();
  BuildOptions buildOptions;  // onProgress is set by the loop
};

// Called on the loop's threads, never two at once for one build.
struct DevLoopReports {
  std::function<void()> onBuildStarted;
  std::function<void(const BuildProgress&)> onProgress;
  std::function<void(const DevBuildOutcome&)> onBuildFinished;
  std::function<void(const std::string&)> onWatchProblem;
};

class DevLoop {
 public:
  DevLoop(DevLoopSettings settings, DevLoopReports reports);
  ~DevLoop();
  DevLoop(const DevLoop&) = delete;
  DevLoop& operator=(const DevLoop&) = delete;

  // Starts watching, then builds once; changes saved during that build give
  // one more build after it.
  void start();
  // Ends the watch, drops a waiting build and returns when a running build
  // has finished. No report arrives after it returns.
  void stop();
  bool building() const { return builds_.busy(); }

 private:
  void requestBuild(std::chrono::milliseconds settle);
  void build();

  DevLoopSettings settings_;
  DevLoopReports reports_;
  std::unique_ptr<DirectoryWatch> watch_;
  // Last: it runs builds that use everything above, so it must go first.
  SerialWorker builds_;
};

}  // namespace kel
