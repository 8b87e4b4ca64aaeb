// The resource catalogue of one system within a build: only resource files
// that changed are read again, and only packages whose content changed are
// written. Internal to the builder; generateResourcesJson is the whole step
// without a build state.
#pragma once

#include "build_run.h"
#include "folder_listing.h"
#include "resource_archive.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace kel {

struct SystemStep {
  const ListingScope* scope = nullptr;  // what no listing of the build reports
  std::filesystem::path target;         // the system target folder
  std::string relative;                 // its path in the build's target, "/"-separated
  std::string name;                     // the system source folder's name, for progress
  std::size_t number = 0;               // 1-based, of `count`
  std::size_t count = 0;
};

// Writes the packages of `instancesFolder`'s resource files, resources.json
// and resources.kel, and prints the "resources bundled" line. `before` is the
// system as the previous build remembered it (may be null); what this build
// learns goes into `after`. `packages` gives the system's resources folder as
// listed before any package is written (it may be listed meanwhile on
// another thread). Returns how many packages were written.
std::size_t buildResourceCatalogue(BuildRun& run, const std::filesystem::path& instancesFolder,
                                   const SystemStep& system, const SystemMemory* before,
                                   SystemMemory& after,
                                   const std::function<const ResourcesFolder&()>& packages);

}  // namespace kel
