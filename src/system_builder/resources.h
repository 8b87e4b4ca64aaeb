// The resource catalogue of one system: one package per resource file plus
// "resources.json" and "resources.kel".
#pragma once

#include "written_files.h"

#include <filesystem>

namespace kel {

// Turns every JSON file of `instancesFolder` into resources/<name>.kel below
// `systemTargetFolder`, then writes resources.json and resources.kel there.
// Files are decoded and compressed in parallel; packages are written in
// listing order. When `written` is given, every package written is noted there.
void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder,
                           WrittenFiles* written = nullptr);

class ListingScope;

// The same, with the listings of one build: what `scope` excludes (the build's
// target folder) is never read.
void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder, WrittenFiles* written,
                           const ListingScope& scope);

}  // namespace kel
