// One development or release build as the window and `kel dev` run it:
// through a replaceable build function (the builder's buildAll in the
// product, a scripted one in tests), timed, with whatever it throws caught and
// the outputs it wrote collected.
#pragma once

#include "system_builder/engine/build.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kel {

using BuildFunction = std::function<BuildReport(
    const std::filesystem::path& input, const std::filesystem::path& target, const BuildOptions&)>;

// buildAll, the builder's own.
BuildFunction builderBuildFunction();

struct DevBuildOutcome {
  std::optional<BuildReport> report;  // nothing when the build failed
  std::string errorText;              // as the build log shows it ("Exception: ..." for ours)
  std::string errorMessage;           // the error's own message (file:line:column first)
  // The file or folder the failed build could not read or use, when its
  // error names one.
  std::optional<std::filesystem::path> failedPath;
  // The output files whose bytes the build changed (for a failed build,
  // those it wrote before failing): "/"-separated paths in the target,
  // sorted, each once.
  std::vector<std::string> changedOutputs;
  std::chrono::milliseconds elapsed{0};
  bool cancelled = false;  // it stopped because it was asked to (no error of its own)
  // It failed on an input that was being written meanwhile, and a build that
  // starts after the writing settles takes its place: the failure is no
  // news to the author and is not shown.
  bool superseded = false;

  bool succeeded() const { return report.has_value(); }
};

DevBuildOutcome runDevBuild(const BuildFunction& build, const std::filesystem::path& input,
                            const std::filesystem::path& target, const BuildOptions& options);

// The path that a build's error names as the file (or folder) it failed on:
// a decode error's source, a file system error's path, an unusable input
// file's path; nothing for other errors.
std::optional<std::filesystem::path> pathOfFailure(const std::exception& error);

}  // namespace kel
