// One development or release build as the window and `kel dev` run it:
// through a replaceable build function (the builder's buildAll in the
// product, a scripted one in tests), timed, with whatever it throws caught.
#pragma once

#include "system_builder/build/build.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kel {

using BuildFunction = std::function<BuildReport(
    const std::filesystem::path& input, const std::filesystem::path& target, const BuildOptions&)>;

// buildAll, the builder's own.
BuildFunction builderBuildFunction();

struct DevBuildOutcome {
  std::optional<BuildReport> report;  // nothing when the build failed
  std::string errorText;              // as the build log shows it ("Exception: ..." for ours)
  std::string errorMessage;           // the error's own message (file:line:column first)
  std::chrono::milliseconds elapsed{0};
  bool cancelled = false;  // it stopped because it was asked to (no error of its own)

  bool succeeded() const { return report.has_value(); }
};

DevBuildOutcome runDevBuild(const BuildFunction& build, const std::filesystem::path& input,
                            const std::filesystem::path& target, const BuildOptions& options);

}  // namespace kel
