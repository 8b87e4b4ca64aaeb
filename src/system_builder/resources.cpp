#include "resources.h"

#include "console.h"
#include "file_io.h"
#include "package.h"
#include "resource_fields.h"
#include "unicode_text.h"

#include <string>

namespace kel {
namespace {

// Any file whose path ends with ".json" in any letter case, ".kel.json" too.
// The name is tested first so that entries skipped anyway are never stat'ed.
bool isResourceFile(const std::filesystem::directory_entry& entry) {
  return toLowerUnicode(entry.path().string()).ends_with(".json") && entry.is_regular_file();
}

}  // namespace

void generateResourcesJson(const std::filesystem::path& instancesFolder,
                           const std::filesystem::path& systemTargetFolder) {
  const std::filesystem::path packageFolder = systemTargetFolder / "resources";
  JsonArray resources;
  // Listing order as the file system gives it; the catalogue keeps that order.
  for (const auto& entry : std::filesystem::directory_iterator(instancesFolder)) {
    if (!isResourceFile(entry)) continue;
    const std::filesystem::path& file = entry.path();
    // Decoded once: the same value gives the entry and the package.
    const JsonValue document = decodeJson(readFileBytes(file), file.string());
    ResourceRecord record = describeResource(document, file);
    writeFileAtomic(packageFolder / (record.packageName + ".kel"), kelPackageOf(document));
    resources.emplace_back(std::move(record.entry));
  }

  const std::size_t count = resources.size();
  JsonObject catalogue;
  catalogue["resources"] = std::move(resources);
  writeFileAtomic(systemTargetFolder.string() + "/resources.json", prettyJson(catalogue));
  writeFileAtomic(systemTargetFolder / "resources.kel", kelPackageOf(catalogue));
  consoleLine("[builder] resources bundled: " + std::to_string(count));
}

}  // namespace kel
