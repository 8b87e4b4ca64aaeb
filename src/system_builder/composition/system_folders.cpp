/*
 * Finds a system's resource instances folder, preferring resource_instances over the legacy
 * resources folder and logging the choice, and reads one document member as display text for the
 * catalogue.
 */
#include "system_folders.h"

#include "base/console.h"
#include "base/folder_listing.h"

namespace kel {
namespace fs = std::filesystem;

std::optional<fs::path> findInstancesFolder(const fs::path& systemSourceFolder,
                                            const ListingScope& scope) {
  // Checked first, so when both folders exist the legacy one is never used.
  fs::path current = systemSourceFolder / "resource_instances";
  if (probePath(current, scope) == PathKind::folder) {
    consoleLine("[builder] Using resource instances dir: " + current.string());
    return current;
  }
  fs::path legacy = systemSourceFolder / "resources";
  if (probePath(legacy, scope) == PathKind::folder) {
    consoleLine("[builder] Using LEGACY instances dir 'resources/': " + legacy.string());
    return legacy;
  }
  consoleLine(
      "[builder] No resource instances folder found (looked for 'resource_instances/' then "
      "'resources/').");
  return std::nullopt;
}

std::string memberDisplayText(const JsonObject& document, std::string_view key) {
  const JsonValue* value = document.if_contains(key);
  // A null member gives empty text, the same as a missing one.
  return value == nullptr || value->is_null() ? std::string() : displayText(*value);
}

}  // namespace kel
