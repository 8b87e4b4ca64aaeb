// What a build looks for in a system source folder besides the parts: the
// resource instances folder, and whether the composed document gives the
// system an entry in the catalogue.
#pragma once

#include "base/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

class ListingScope;

// S/resource_instances when it is a folder, else the legacy S/resources;
// nullopt when neither is. Prints the console line that says which.
std::optional<std::filesystem::path> findInstancesFolder(
    const std::filesystem::path& systemSourceFolder, const ListingScope& scope);

// The display text of a member of the document, empty when it is missing or
// null: what the catalogue lists as a system's "id" and "name".
std::string memberDisplayText(const JsonObject& document, std::string_view key);

}  // namespace kel
