// What composing one system looks at, as identities: whether "system/" is a
// folder, every folder and JSON-named entry below it (links followed, each
// folder at most once on a path), and the legacy "system.kel.json". Taken
// before the system is composed, so a change made while it is composed shows
// as a change next time. Internal to the builder.
#pragma once

#include "build_state.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace kel {

struct SourceSnapshot {
  std::vector<SourceItem> items;  // in walk order, which is sorted
  bool racy = false;              // a file changed so recently that its identity proves nothing yet
};

// `skip` names a folder never to enter (by device and inode), if any.
SourceSnapshot snapshotSystemSources(const std::filesystem::path& systemSourceFolder,
                                     const std::optional<FileIdentity>& skip,
                                     std::int64_t timestampGranularityNs);

// How many files were added, removed or changed between two snapshots.
std::size_t changedSourceFiles(const std::vector<SourceItem>& before,
                               const std::vector<SourceItem>& after);

}  // namespace kel
