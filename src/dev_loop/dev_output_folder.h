// The dev output folder ("dev_output" in the application-support directory):
// target of every development build, root of the local server, and what
// "Clear Output" empties.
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

// Deletes every entry directly inside `folder`, one after another in listing
// order: folders with everything below them, links as links. The first entry
// that cannot be deleted ends the run with its error; entries deleted before
// it stay deleted and the rest stay in place. `folder` itself remains.
void deleteFolderEntries(const std::filesystem::path& folder);

}  // namespace kel
