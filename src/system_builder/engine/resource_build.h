// The resource catalogue of one system within a build: only resource files
// that changed are read again, and only packages whose content changed are
// written. Internal to the builder.
#pragma once

#include "base/folder_listing.h"
#include "build_run.h"
#include "resource_archive.h"
#include "system_plan.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// The resource files of a system's instances folder: every entry whose name
// ends with ".json" in any letter case and that is a file, links followed,
// in listing order.
struct InstancesListing {
  std::filesystem::path folder;
  std::int64_t seenAt = 0;         // when it was listed
  std::vector<ListedEntry> files;  // folders among them are skipped
  std::vector<std::string> lines;  // the listing's console lines, held back
};

// Lists an instances folder. Changes nothing, so it may run ahead of the
// build on another thread.
InstancesListing listInstancesFolder(const std::filesystem::path& folder,
                                     const ListingScope& scope);

// Writes the packages of the listed resource files, resources.json and
// resources.kel, and prints the "resources bundled" line. `before` is the
// system as the previous build remembered it (may be null); what this build
// learns goes into `after`. `packages` gives the system's resources folder as
// listed before any package is written (it may be listed meanwhile on
// another thread). Returns how many packages were written.
std::size_t buildResourceCatalogue(BuildRun& run, InstancesListing instances,
                                   const SystemStep& system, const SystemMemory* before,
                                   SystemMemory& after,
                                   const std::function<const ResourcesFolder&()>& packages);

}  // namespace kel
