// The resource catalogue of one system: one package per resource file plus
// "resources.json" and "resources.kel".
#pragma once

#include "base/json.h"
#include "written_files.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kel {

// Turns every JSON file of `instancesFolder` into resources/<name>.kel below
// `systemTargetFolder`, then writes resources.json and resources.kel there.
// Files are decoded and compressed in parallel; packages are written in
// listing order. When `written` is given, every package written is noted there.
void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder,
                           WrittenFiles* written = nullptr);

// "Fire Ball" gives "fire_ball", "magicMissile" gives "magic_missile".
std::string toSnakeCase(std::string_view text);

}  // namespace kel
