// The resource catalogue step of one system, run alone: the step each build
// runs for a system, here without a build state and without the rest of the
// build, so that tests can hold the catalogue's files to their rules.
#pragma once

#include <filesystem>

namespace kel {

class ListingScope;

// Turns every JSON file of `instancesFolder` into resources/<name>.kel below
// `systemTargetFolder`, then writes resources.json and resources.kel there.
// Files are decoded and compressed in parallel; packages are written in
// listing order. Folders that `scope` excludes are never listed.
void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder);
void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder,
                           const ListingScope& scope);

}  // namespace kel
