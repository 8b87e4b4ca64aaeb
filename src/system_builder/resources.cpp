#include "resources.h"

#include "base/console.h"
#include "base/file_io.h"
#include "base/name_endings.h"
#include "base/thread_count.h"
#include "folder_listing.h"
#include "input_file.h"
#include "ordered_workers.h"
#include "package.h"
#include "resource_fields_internal.h"

#include <optional>
#include <string>
#include <vector>

namespace kel {
namespace {

// Any file whose path ends with ".json" in any letter case, ".kel.json" too.
// Given to the listing, so that entries skipped anyway are never stat'ed.
bool hasResourceFileName(const std::filesystem::path& entryPath) {
  return endsWithJsonInAnyCase(entryPath.string());
}

// What one resource file turns into, made on a worker thread.
struct PreparedResource {
  ResourceRecord record;
  std::shared_ptr<const std::string> package;
};

// nullopt when the file is not a regular file: it is skipped as if absent.
std::optional<PreparedResource> prepare(const std::filesystem::path& file) {
  const std::optional<std::string> text = readInputFile(file);
  if (!text) return std::nullopt;
  // Decoded once: the same value gives the entry and the package.
  const JsonValue document = decodeJson(*text, file.string());
  ResourceRecord record = describeResource(document, file);
  return PreparedResource{std::move(record),
                          std::make_shared<const std::string>(kelPackageOf(document))};
}

// Results may run ahead of the writes by this many files.
constexpr std::size_t kWindow = 256;

}  // namespace

void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder, WrittenFiles* written) {
  generateResourcesJson(instancesFolder, systemTargetFolder, written, ListingScope());
}

void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder, WrittenFiles* written,
                           const ListingScope& scope) {
  const std::filesystem::path packageFolder = systemTargetFolder / "resources";
  // Listing order as the file system gives it; the catalogue keeps that order.
  std::vector<std::filesystem::path> files;
  for (const ListedEntry& entry : listFolder(instancesFolder, scope, hasResourceFileName)) {
    if (!entry.isFolder) files.push_back(entry.path);
  }

  std::vector<std::optional<PreparedResource>> prepared(files.size());
  JsonArray resources;
  resources.reserve(files.size());
  runOrdered(
      files.size(), hardwareThreadCount(), kWindow,
      [&](std::size_t i) { prepared[i] = prepare(files[i]); },
      [&](std::size_t i) {
        if (!prepared[i]) return;
        PreparedResource item = std::move(*prepared[i]);
        prepared[i].reset();
        std::filesystem::path target = packageFolder / (item.record.packageName + ".kel");
        writeFileAtomic(target, *item.package);
        if (written != nullptr) (*written)[target.string()] = item.package;
        resources.emplace_back(std::move(item.record.entry));
      });

  const std::size_t count = resources.size();
  JsonObject catalogue;
  catalogue["resources"] = std::move(resources);
  writeFileAtomic(systemTargetFolder.string() + "/resources.json", prettyJson(catalogue));
  writeFileAtomic(systemTargetFolder / "resources.kel", kelPackageOf(catalogue));
  consoleLine("[builder] resources bundled: " + std::to_string(count));
}

}  // namespace kel
