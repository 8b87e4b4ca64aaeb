// The dev output folder ("dev_output" in the application-support directory):
// target of every development build, root of the local server, and what
// "Clear Output" empties (see output_clearing.h).
#pragma once

#include <filesystem>

namespace kel {

// The folder below `appSupportDir`, created with its parents when missing.
// Looked up afresh at every use, so a folder removed by hand comes back.
std::filesystem::path devOutputFolderIn(const std::filesystem::path& appSupportDir);

// The per-user application-support directory of the workbench
// ("kel-devtool" in the platform's application-data folder), the same folder
// that the window's toolkit names, so that `kel dev` and the window share
// their dev output. Throws GeneralError when the platform names none.
std::filesystem::path workbenchApplicationSupportDirectory();

}  // namespace kel
