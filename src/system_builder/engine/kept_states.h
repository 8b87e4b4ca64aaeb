// The build states the cache keeps, one per target folder that builds went
// into: what `kel cache` lists and prunes, and what builds prune once a day.
// A state is removed only under its lock (see state_lock.h), so never while
// a build uses it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kel {

struct KeptState {
  std::filesystem::path folder;       // the state's folder in the cache
  std::optional<std::string> target;  // the target folder it is of, when known
  std::uint64_t bytes = 0;            // the disk space its files take
  std::int64_t lastUse = 0;           // when a build last used it, in seconds since 1970
  bool gone = false;                  // no folder exists where `target` was
};

// Every state kept in `root` (the cache folder of kel), by target; an
// unknown target (a state of an older kel) sorts last. None when `root` is
// missing. Throws std::filesystem::filesystem_error when it cannot be read.
std::vector<KeptState> listKeptStates(const std::filesystem::path& root);

struct PruneResult {
  std::vector<KeptState> removed;
  std::vector<KeptState> inUse;  // due for removal, but a build holds it
};

// Removes the states of gone targets and, with `unusedFor`, the states no
// build has used for at least that long. A state that a build holds is
// passed over. Throws std::filesystem::filesystem_error when `root` cannot
// be read or a state cannot be removed.
PruneResult pruneKeptStates(const std::filesystem::path& root,
                            std::optional<std::chrono::seconds> unusedFor);

// True when no build has pruned `root` for a day, and records that one does
// now ("last-prune" in `root`, whose modification time tells). Throws when
// that cannot be recorded.
bool claimDailyPrune(const std::filesystem::path& root);

}  // namespace kel
