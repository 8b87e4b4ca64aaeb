// Tells a failure the author needs to see from one that a file being written
// caused (an editor's autosave, a checkout in progress): a build that fails
// on an input that changed after the build began read something that is no
// longer there, so its failure is not shown and the next build takes its
// place. Only a failure that a build reproduces on an input left unchanged
// since the build began is shown, or one superseded too often in a row (a
// file that some tool rewrites for ever).
#pragma once

#include "dev_loop/dev_build.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace kel {

struct SupersedeLimits {
  // Superseded this many times in a row, the next failure is shown whatever
  // changed...
  int times = 10;
  // ...and so is one that comes this long after the first of the run.
  std::chrono::milliseconds span{5000};
};

class SupersededFailures {
 public:
  // Changes within this much before the build's start may belong to it: file
  // times come from a clock that moves in ticks of a few milliseconds.
  static constexpr std::int64_t kTimeTickNs = 10'000'000;
  // Past this many changes during one build, every failure counts as
  // caused by one of them.
  static constexpr std::size_t kMostChangesKept = 4096;
  // A failure on a file that shows no change yet is looked at again this
  // much later, longer than the watch takes to report a file still held
  // open: a writer held up between emptying a file and filling it leaves
  // its times as they were until it goes on.
  static constexpr std::chrono::milliseconds kSecondLook{150};

  // `target` is never an input, also where it lies inside one.
  SupersededFailures(std::filesystem::path target, SupersedeLimits limits = {});

  // A build of `input` begins now.
  void buildStarted(const std::filesystem::path& input);
  // A change that the watch reported; from any thread.
  void changed(const std::filesystem::path& path);
  // Whether the build that began last and ended with `outcome` is
  // superseded: it failed on a file or folder of the input that changed
  // since it began (a change was reported at or below it, or its times say
  // so, or it is gone), now or at a second look, and the run of such
  // failures is within the limits. Any other outcome ends the run. A stop
  // request ends the wait for the second look.
  bool supersedes(const DevBuildOutcome& outcome, std::stop_token stop = {});

 private:
  bool changedSinceStart(const std::filesystem::path& path) const;

  const std::filesystem::path target_;
  const SupersedeLimits limits_;
  std::filesystem::path input_;
  std::int64_t startedNs_ = 0;
  int inARow_ = 0;
  std::chrono::steady_clock::time_point runBegan_;
  mutable std::mutex changesMutex_;
  bool collecting_ = false;           // guarded by changesMutex_
  std::vector<std::string> changes_;  // lexically normal; guarded by changesMutex_
  bool tooManyChanges_ = false;       // guarded by changesMutex_
};

}  // namespace kel
