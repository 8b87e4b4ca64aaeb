/*
 * Runs one build through a replaceable build function: it times the build, turns anything thrown
 * into an outcome and collects the outputs the build reports as written. runDevBuild wraps the
 * caller's onOutputWritten so that each path is recorded and still passed on. pathOfFailure picks
 * the path out of the error types that carry one.
 */
#include "dev_loop/dev_build.h"

#include "base/json.h"
#include "shared/general_error.h"
#include "system_builder/composition/input_file.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace kel {

BuildFunction builderBuildFunction() {
  return [](const std::filesystem::path& input, const std::filesystem::path& target,
            const BuildOptions& options) { return buildAll(input, target, options); };
}

std::optional<std::filesystem::path> pathOfFailure(const std::exception& error) {
  // Checked in this order. A decode error with an empty source, or a file system error with an
  // empty first path, gives nothing.
  if (const auto* decode = dynamic_cast<const JsonDecodeError*>(&error)) {
    if (!decode->source().empty()) return std::filesystem::path(decode->source());
  } else if (const auto* input = dynamic_cast<const InputFileError*>(&error)) {
    return input->file();
  } else if (const auto* file = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    if (!file->path1().empty()) return file->path1();
  }
  return std::nullopt;
}

DevBuildOutcome runDevBuild(const BuildFunction& build, const std::filesystem::path& input,
                            const std::filesystem::path& target, const BuildOptions& options) {
  DevBuildOutcome outcome;
  std::mutex writtenMutex;
  BuildOptions collecting = options;
  // The mutex lets reports arrive from more than one thread; the caller's own callback runs after
  // the lock is released.
  collecting.onOutputWritten = [&](const std::string& relative) {
    {
      std::lock_guard lock(writtenMutex);
      outcome.changedOutputs.push_back(relative);
    }
    if (options.onOutputWritten) options.onOutputWritten(relative);
  };
  const auto started = std::chrono::steady_clock::now();
  try {
    outcome.report = build(input, target, collecting);
  } catch (const BuildCancelled& error) {
    outcome.cancelled = true;
    outcome.errorText = errorText(error);
    outcome.errorMessage = error.what();
  } catch (const std::exception& error) {
    outcome.errorText = errorText(error);
    outcome.errorMessage = error.what();
    outcome.failedPath = pathOfFailure(error);
  } catch (...) {
    // Anything else a build function throws is a failed build too, not the
    // end of the thread that runs it.
    outcome.errorText = outcome.errorMessage = "unknown error";
  }
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // A file written twice is listed once: {"b", "a", "b"} becomes {"a", "b"}.
  std::vector<std::string>& changed = outcome.changedOutputs;
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return outcome;
}

}  // namespace kel
