// Composition of one system source folder into its system document.
#pragma once

#include "base/json.h"

#include <filesystem>

namespace kel {

// Composes S/system (parts tree) or reads the legacy S/system.kel.json.
// Returns an empty object when there is nothing to read. Fails when a part or
// index file cannot be listed, read or decoded.
JsonObject buildSystemFromParts(const std::filesystem::path& systemSourceFolder);

class ListingScope;

// The same, with the listings of one build: what `scope` excludes (the build's
// target folder) is never read.
JsonObject buildSystemFromParts(const std::filesystem::path& systemSourceFolder,
                                const ListingScope& scope);

}  // namespace kel
