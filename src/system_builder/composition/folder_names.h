// Names in one folder that a pack cannot rely on, although a build on this
// machine passes over them. Internal to the builder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/folder_listing.h"
#include "diagnostic_list.h"

namespace kel {

struct FolderNameRules {
  // The entries that the build reads from this folder.
  std::function<bool(const ListedEntry&)> reads;
  // Whether files here that look like JSON but do not end in ".json" are
  // ignored by the build for their name (below a parts or resource folder).
  bool warnOfJsonLikeNames = false;
};

// Warns of two entries that the build reads and whose names differ only in
// letter case (on a file system that ignores case, the default on macOS and
// Windows, they cannot both exist, so the pack breaks where it is checked
// out), and of files whose lower-cased name contains ".json" without ending
// in it ("name.json.bak", "stats.json5", "rules.jsonc"). `shown` names an
// entry as a diagnostic shows it.
void noteNameProblems(const std::vector<ListedEntry>& entries, const FolderNameRules& rules,
                      const std::function<std::string(const ListedEntry&)>& shown,
                      DiagnosticList& out);

}  // namespace kel
