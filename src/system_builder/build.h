// One build: an input folder of system source folders into a target folder.
#pragma once

#include "base/json.h"

#include <filesystem>
#include <vector>

namespace kel {

// Builds every system of `input` into `target`, then writes systems.json and
// systems.kel. The first error ends the build and is thrown to the caller.
void generateAllFiles(const std::filesystem::path& input, const std::filesystem::path& target,
                      bool isDev = true);

// Builds one system; appends its catalogue entry to `entries` when valid.
void processSystemFolder(const std::filesystem::path& systemSourceFolder,
                         const std::filesystem::path& systemTargetFolder,
                         std::vector<JsonObject>& entries, bool isDev);

// Writes target/systems.json and target/systems.kel.
void generateSystemsJson(const std::filesystem::path& target,
                         const std::vector<JsonObject>& entries);

}  // namespace kel
