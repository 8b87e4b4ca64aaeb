// Which systems a build goes through and whether a system must be composed
// again, decided from listings and the previous build's records alone.
// Internal to the builder.
#pragma once

#include "base/folder_listing.h"
#include "build_state.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// One system of a build.
struct SystemStep {
  const ListingScope* scope = nullptr;  // what no listing of the build reports
  std::filesystem::path source;         // the system source folder
  std::filesystem::path target;         // the system target folder
  std::string relative;                 // its path in the build's target, "/"-separated
  std::string name;                     // the system source folder's name, for progress
  std::size_t number = 0;               // 1-based, of `count`
  std::size_t count = 0;

  // Sets `into` to the path in the build's target of resources/<file><ending>:
  // the one spelling that the keys of package records are made from.
  void resourcesPath(std::string& into, std::string_view file, std::string_view ending = {}) const {
    into.assign(relative).append("/resources/").append(file).append(ending);
  }
};

// The systems of a build into `target`: one for each folder of `input` (the
// input folder's listing), in listing order. `scope` must outlive them.
std::vector<SystemStep> planSystems(const std::vector<ListedEntry>& input,
                                    const std::filesystem::path& target, const ListingScope& scope);

// What the previous build remembers of the system `name`, when it was built
// from the same source folder; null otherwise.
const SystemMemory* previousSystem(const BuildState& previous, const std::string& name,
                                   const std::string& sourceFolder);

// True when the system's sources are as the previous build saw them, so its
// composition is known without composing: `sources` is what they are now.
bool compositionAsBefore(const SystemMemory* before, const std::vector<SourceItem>& sources);

}  // namespace kel
