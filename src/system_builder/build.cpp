/*
 * Builds every system folder of an input folder into a target folder. generateAllFiles lists the
 * input's subfolders and passes each one to processSystemFolder. That function composes the system
 * document and writes it as JSON and as a package. It appends a catalogue entry, then builds the
 * resources and their archive when an instances folder exists. Finally generateSystemsJson writes
 * the catalogue of all entries collected.
 */
#include "build.h"

#include <optional>
#include <string>

#include "base/console.h"
#include "base/file_io.h"
#include "base/path_text.h"
#include "base/unicode_text.h"
#include "compose.h"
#include "folder_archive.h"
#include "folder_listing.h"
#include "package.h"
#include "resources.h"

namespace kel {
namespace fs = std::filesystem;
namespace {

// Returns an empty string for a missing or null member, and the member's display text otherwise.
std::string memberText(const JsonObject& document, std::string_view key) {
  const JsonValue* value = document.if_contains(key);
  return value == nullptr || value->is_null() ? std::string() : displayText(*value);
}

JsonValue memberOrNull(const JsonObject& document, std::string_view key) {
  const JsonValue* value = document.if_contains(key);
  return value == nullptr ? JsonValue() : *value;
}

// The resource instances folder of a system, with its console line.
std::optional<fs::path> findInstancesFolder(const fs::path& systemSourceFolder,
                                            const ListingScope& scope) {
  // Prefers "resource_instances" and falls back to "resources". Each case logs which one it chose,
  // or that neither exists.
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

}  // namespace

// The report is always default-constructed; only the isDev option is used.
BuildReport buildAll(const fs::path& input, const fs::path& target, const BuildOptions& options) {
  generateAllFiles(input, target, options.isDev);
  return {};
}

void generateAllFiles(const fs::path& input, const fs::path& target, bool isDev) {
  // Outputs never become inputs: the target folder is left out of every listing.
  const ListingScope scope = ListingScope::forBuild(input, target);
  std::vector<JsonObject> entries;
  // Only folders count as systems; files at the top level are skipped.
  for (const ListedEntry& item : listFolder(input, scope)) {
    if (!item.isFolder) continue;
    std::string name = item.path.filename().string();
    consoleLine("[builder] Processing system folder: " + name);
    // The folder's name is the catalogue's "path", so it must be valid UTF-8.
    processSystemFolder(item.path, target / toValidUtf8(name), entries, isDev, scope);
  }
  // Every entry has a string "id", set in processSystemFolder.
  std::string ids;
  for (const JsonObject& entry : entries) {
    if (!ids.empty()) ids += ", ";
    ids += entry.at("id").get_string();
  }
  consoleLine("[builder] Systems compiled: " + ids);
  generateSystemsJson(target, entries);
}

void processSystemFolder(const fs::path& systemSourceFolder, const fs::path& systemTargetFolder,
                         std::vector<JsonObject>& entries, bool isDev) {
  // Calls the scoped overload with a default-constructed ListingScope.
  processSystemFolder(systemSourceFolder, systemTargetFolder, entries, isDev, ListingScope());
}

void processSystemFolder(const fs::path& systemSourceFolder, const fs::path& systemTargetFolder,
                         std::vector<JsonObject>& entries, bool isDev, const ListingScope& scope) {
  JsonObject document = buildSystemFromParts(systemSourceFolder, scope);
  // An empty document writes nothing and adds no catalogue entry.
  if (document.empty()) {
    consoleLine("[builder] No system data found in '" + systemSourceFolder.string() +
                "'. Skipping.");
    return;
  }
  std::string id = memberText(document, "id");
  std::string name = memberText(document, "name");
  // A missing, null or empty id or name skips the system completely, so no files are written for
  // it.
  if (id.empty() || name.empty()) {
    consoleLine("[builder][WARN] Missing 'id' or 'name' in " + systemSourceFolder.string() +
                "; skipping.");
    return;
  }

  removeTemporaryOutputs(systemTargetFolder);
  // The document is moved into documentValue, and `written` below refers into it.
  JsonValue documentValue(std::move(document));
  writeFileAtomic(systemTargetFolder / "system.composed.json", prettyJson(documentValue));
  // The package holds the same document; no need to read back what was just written.
  writeFileAtomic(systemTargetFolder / "system.kel", kelPackageOf(documentValue));

  const JsonObject& written = documentValue.get_object();
  JsonObject entry;
  entry["id"] = id;
  entry["name"] = name;
  entry["abbreviation"] = memberOrNull(written, "abbreviation");
  // Dev builds record the version as "dev" in the catalogue rather than the document's own
  // version.
  entry["version"] = isDev ? JsonValue("dev") : memberOrNull(written, "version");
  entry["min_app_version"] = memberOrNull(written, "min_app_version");
  // The catalogue's path is the target folder's name, which generateAllFiles made valid UTF-8.
  entry["path"] = fileNameOf(systemTargetFolder);
  entries.push_back(std::move(entry));

  // The entry was already appended, so a system without an instances folder stays in the
  // catalogue.
  std::optional<fs::path> instancesFolder = findInstancesFolder(systemSourceFolder, scope);
  if (!instancesFolder) return;
  removeTemporaryOutputs(systemTargetFolder / "resources");
  WrittenFiles packages;
  generateResourcesJson(*instancesFolder, systemTargetFolder, &packages, scope);

  fs::path resourcesFolder = systemTargetFolder / "resources";
  // The archive is written only when a resources folder exists after generateResourcesJson.
  if (fs::is_directory(resourcesFolder)) {
    // Same bytes as compressFolderToKel, without reading back the packages just written.
    writeFileAtomic(systemTargetFolder / "resources.kel.gzip",
                    folderArchiveOf(resourcesFolder, {}, &packages));
  }
}

void generateSystemsJson(const fs::path& target, const std::vector<JsonObject>& entries) {
  JsonArray systems;
  systems.reserve(entries.size());
  for (const JsonObject& entry : entries) systems.push_back(entry);
  JsonObject catalogue;
  catalogue["systems"] = std::move(systems);
  JsonValue catalogueValue(std::move(catalogue));

  // The path is built by joining strings with "/". systems.kel is then placed next to
  // systems.json.
  fs::path catalogueFile(target.string() + "/systems.json");
  removeTemporaryOutputs(target);
  writeFileAtomic(catalogueFile, prettyJson(catalogueValue));
  writeFileAtomic(catalogueFile.parent_path() / "systems.kel", kelPackageOf(catalogueValue));
}

}  // namespace kel
