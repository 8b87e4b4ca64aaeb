/*
 * Runs the resource catalogue step of a build for a single system, outside any build.
 */
#include "support/resource_catalogue_step.h"

#include "base/folder_listing.h"
#include "base/path_text.h"
#include "system_builder/engine/build_run.h"
#include "system_builder/engine/resource_archive.h"
#include "system_builder/engine/resource_build.h"

namespace kel {

void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder) {
  // The default ListingScope temporary lives until the call returns, which covers the whole step.
  generateResourcesJson(instancesFolder, systemTargetFolder, ListingScope());
}

void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder,
                           const ListingScope& scope) {
  // The step a build runs for each system, here without a build state.
  BuildOptions options;
  options.state = BuildStateUse::none;
  // The run is rooted at the parent of the target, so that the target is one system folder inside
  // it.
  BuildRun run(systemTargetFolder.parent_path(), options, nullptr, randomTemporaryTag());
  SystemStep system;
  // Only the address of the caller's scope is stored, so it stays valid for this call only.
  system.scope = &scope;
  system.target = systemTargetFolder;
  system.relative = fileNameOf(systemTargetFolder);
  system.name = system.relative;
  // Marks this system as the only one, number 1 of 1.
  system.number = system.count = 1;
  SystemMemory after;
  // Packages are listed once, before the catalogue is built, and the callback hands back that same
  // listing each time it is asked.
  const ResourcesFolder packages = listResourcesFolder(system);
  buildResourceCatalogue(run, listInstancesFolder(instancesFolder, scope), system, nullptr, after,
                         [&]() -> const ResourcesFolder& { return packages; });
}

}  // namespace kel
