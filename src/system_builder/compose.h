// Composition of one system source folder into its system document.
#pragma once

#include "base/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// Composes S/system (parts tree) or reads the legacy S/system.kel.json.
// Returns an empty object when there is nothing to read. Fails when a part or
// index file cannot be listed, read or decoded.
JsonObject buildSystemFromParts(const std::filesystem::path& systemSourceFolder);

// The node one entry contributes to its parent; nullopt when absent.
std::optional<JsonValue> _loadNode(const std::filesystem::path& entry, std::string_view key);

bool _isJsonish(const std::filesystem::path& path);
std::string _baseNameKey(std::string_view fileName);
bool _isIndexName(std::string_view name);
std::filesystem::path _indexFileFor(const std::filesystem::path& folder);

}  // namespace kel
