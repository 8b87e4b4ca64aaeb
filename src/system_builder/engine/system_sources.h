// What composing one system looks at, as identities: what "system/" is, every
// folder and JSON-named entry below it (links followed, each folder at most
// once on a path, the build's target folder left out, as the composition's
// listings do), every looping link there (the composition reports them), and
// the legacy "system.kel.json". Taken before the system is composed, so a
// change made while it is composed shows as a change next time. Internal to
// the builder.
#pragma once

#include "base/folder_listing.h"
#include "build_state.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace kel {

struct SourceSnapshot {
  std::vector<SourceItem> items;  // in walk order, which is sorted
  bool racy = false;              // a file changed so recently that its identity proves nothing yet
};

SourceSnapshot snapshotSystemSources(const std::filesystem::path& systemSourceFolder,
                                     const ListingScope& scope,
                                     std::int64_t timestampGranularityNs);

// How many files were added, removed or changed between two snapshots.
std::size_t changedSourceFiles(const std::vector<SourceItem>& before,
                               const std::vector<SourceItem>& after);

}  // namespace kel
