#include "dev_loop/dev_build.h"

#include "shared/general_error.h"

namespace kel {

BuildFunction builderBuildFunction() {
  return [](const std::filesystem::path& input, const std::filesystem::path& target,
            const BuildOptions& options) { return buildAll(input, target, options); };
}

DevBuildOutcome runDevBuild(const BuildFunction& build, const std::filesystem::path& input,
                            const std::filesystem::path& target, const BuildOptions& options) {
  DevBuildOutcome outcome;
  const auto started = std::chrono::steady_clock::now();
  try {
    outcome.report = build(input, target, options);
  } catch (const BuildCancelled& error) {
    outcome.cancelled = true;
    outcome.errorText = errorText(error);
    outcome.errorMessage = error.what();
  } catch (const std::exception& error) {
    outcome.errorText = errorText(error);
    outcome.errorMessage = error.what();
  } catch (...) {
    // Anything else a build function throws is a failed build too, not the
    // end of the thread that runs it.
    outcome.errorText = outcome.errorMessage = "unknown error";
  }
  outcome.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return outcome;
}

}  // namespace kel
