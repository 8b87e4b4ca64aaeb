// One build: an input folder of system source folders into a target folder.
#pragma once

#include "base/console.h"
#include "base/file_identity.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

class FileSystem;
class WorkPool;

// Where a running build is, for a live status line.
struct BuildProgress {
  std::string_view system;       // name of the system source folder being built
  std::size_t systemNumber = 0;  // 1-based
  std::size_t systemCount = 0;
  std::size_t resourcesDone = 0;  // of the current system
  std::size_t resourcesTotal = 0;
};

// An output a build writes, or a leftover it removes, and why: one of the
// reasons below, or for a resources archive "N pieces made, M kept".
struct OutputChange {
  enum class Kind { write, remove };
  Kind kind = Kind::write;
  std::string_view relative;  // "/"-separated, in the target
  std::string_view reason;
};

// Why an output is written.
namespace output_reason {
inline constexpr std::string_view noPreviousBuild = "no previous build";
inline constexpr std::string_view newOutput = "new output";
inline constexpr std::string_view outputMissing = "output missing";
inline constexpr std::string_view outputChangedOnDisk = "output changed on disk";
inline constexpr std::string_view contentChanged = "content changed";
inline constexpr std::string_view newInput = "new input";
inline constexpr std::string_view inputChangedSize = "input changed (size)";
inline constexpr std::string_view inputChangedTime = "input changed (modification time)";
inline constexpr std::string_view inputChangedContent = "input changed (content)";
// Why a file is removed.
inline constexpr std::string_view leftover = "left by a stopped build";
}  // namespace output_reason

// How a build uses the build state kept for its target folder.
enum class BuildStateUse {
  reuse,  // reuse what the state shows unchanged; the default
  fresh,  // ignore the state, build everything and remember it anew
  none,   // keep no state at all
};

struct BuildOptions {
  bool isDev = true;
  BuildStateUse state = BuildStateUse::reuse;
  // Where build states live; empty: $XDG_CACHE_HOME/kel, else ~/.cache/kel.
  std::filesystem::path stateFolder;
  // Called on the building thread while resources are packaged.
  std::function<void(const BuildProgress&)> onProgress;
  // Lines about the build state and its lock (never "[builder]" lines);
  // empty: standard error.
  std::function<void(const std::string&)> onNotice;
  // The build's "[builder]" lines, from whichever of its threads; empty: the
  // console of the thread that calls buildAll.
  ConsoleSink console;
  // What every file operation of the build goes through, on whichever of its
  // threads; null: the file system of the thread that calls buildAll (the
  // system calls, unless a caller installed another). Tests fail or end the
  // process at any one operation through it.
  FileSystem* fileSystem = nullptr;
  // A file whose last change is closer than this to the moment the build
  // looked at it may change again without its times showing it, so the next
  // build checks it by content. The file system's timestamp granularity,
  // generously; tests that write their inputs just before building shrink it.
  std::chrono::nanoseconds timestampGranularity{kTimestampGranularityNs};
  // Once a stop is requested, a build waiting for another build into the
  // same target stops waiting at once, and a running build stops at its next
  // file; buildAll then throws BuildCancelled. What it wrote stays whole and
  // what it remembers stays true.
  std::stop_token stop;
  // The threads to work on, shared with whatever else the caller runs on
  // them (a dev build and a release side by side stay within one budget);
  // null: a pool of threadCount threads of the build's own.
  WorkPool* workPool = nullptr;
  // How many threads a build without a workPool works on, the calling
  // thread counted; 0: one per hardware thread. With one, all of the build's
  // work runs on the calling thread, in a fixed order.
  unsigned threadCount = 0;
  // Called with the "/"-separated path in the target of each output file
  // this build writes, once the file is in place (also when the build fails
  // later). On the building thread.
  std::function<void(const std::string& relative)> onOutputWritten;
  // Plans the build and carries nothing out: nothing is made, written or
  // removed, in the target or in the cache. A missing target is planned as
  // an empty one; an existing one is locked, shared, as a build locks it.
  // onOutputChange tells what the build would do; onOutputWritten is never
  // called.
  bool dryRun = false;
  // Called with each output the build writes (in a dry run: would write),
  // just before it does, and with each leftover of a stopped build it
  // removes, with why. On the building thread.
  std::function<void(const OutputChange&)> onOutputChange;
};

// Thrown by a build that stopped because its stop token asked it to.
struct BuildCancelled : std::runtime_error {
  BuildCancelled() : std::runtime_error("the build was cancelled") {}
};

// What one build found changed and what it did about it.
struct BuildReport {
  bool usedState = false;  // false: everything was built anew
  // Inputs that differ from the build the state remembers.
  std::size_t partFilesChanged = 0;  // part, index, base and legacy files added, changed or removed
  std::size_t resourcesChanged = 0;
  std::size_t resourcesAdded = 0;
  std::size_t resourcesRemoved = 0;
  // Work done.
  std::size_t systemsComposed = 0;    // system documents composed anew that changed
  std::size_t resourcesPackaged = 0;  // resource packages made anew from changed content
  std::size_t filesWritten = 0;       // output files written
  // Output files left as they were (in a dry run, as the build would leave
  // them); filesWritten stays 0 in a dry run.
  std::size_t filesKept = 0;
  // Checked only: read or composed again (their times could not vouch for
  // them) and found as they were.
  std::size_t systemsChecked = 0;
  std::size_t resourcesChecked = 0;
};

// One build of `input` into `target`, as generateAllFiles, with the options
// above. The first error ends the build and is thrown to the caller.
BuildReport buildAll(const std::filesystem::path& input, const std::filesystem::path& target,
                     const BuildOptions& options = {});

// Builds every system of `input` into `target`, then writes systems.json and
// systems.kel. The first error ends the build and is thrown to the caller.
void generateAllFiles(const std::filesystem::path& input, const std::filesystem::path& target,
                      bool isDev = true);

}  // namespace kel
