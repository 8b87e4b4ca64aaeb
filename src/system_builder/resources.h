// The resource catalogue of one system: one package per resource file plus
// "resources.json" and "resources.kel".
#pragma once

#include "json.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kel {

// Package bytes written during a build, by the path they were written to, so
// that the folder archive can take them from memory instead of reading them back.
using WrittenFiles = std::unordered_map<std::string, std::shared_ptr<const std::string>>;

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
