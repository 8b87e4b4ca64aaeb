#include "app/dev_output_folder.h"

#include <vector>

namespace kel {
namespace fs = std::filesystem;

fs::path devOutputFolderIn(const fs::path& appSupportDir) {
  fs::path folder = appSupportDir / "dev_output";
  if (!fs::exists(folder)) fs::create_directories(folder);
  return folder;
}

void deleteFolderEntries(const fs::path& folder) {
  // List first: deleting while reading the same listing may skip entries.
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  for (const auto& entry : entries) fs::remove_all(entry);  // does not follow links
}

}  // namespace kel
