// A folder's entries in the order the file system lists them, with what each
// is once links are followed, read through the folder's descriptor: one short
// lookup per entry instead of a walk of the whole path. Internal to the
// builder.
#pragma once

#include "base/file_identity.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

struct FolderEntry {
  enum Kind { file, folder, other, missing };  // missing: a link whose target is gone
  std::string name;
  Kind kind = missing;
  FileIdentity identity;  // of files and folders
};

// Entries whose name `wanted` accepts (all when empty), links followed.
// Throws when the folder cannot be listed.
std::vector<FolderEntry> readFolder(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view)>& wanted = {});

}  // namespace kel
