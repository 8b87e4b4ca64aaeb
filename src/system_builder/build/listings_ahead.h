// The two listings each system's resources step starts from, its resource
// files and the packages already in its target, taken on worker threads
// while the build is busy with what comes before them: the state, the
// composition, the systems before it. Listing is waiting on the file system
// for the most part, so it is best done while something else computes.
// Internal to the builder.
#pragma once

#include "base/tasks_ahead.h"
#include "resource_build.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace kel {

class ListingsAhead {
 public:
  // Starts listing for the systems of `sources` (system folders) and `steps`
  // (their steps), in that order. Both and `scope` must outlive it.
  ListingsAhead(const std::vector<std::filesystem::path>& sources,
                const std::vector<SystemStep>& steps, const ListingScope& scope);

  // The resource files of system `index`, whose instances folder is
  // `folder`: as listed ahead when it was listed ahead, else listed now.
  InstancesListing instances(std::size_t index, const std::filesystem::path& folder);

  // The packages folder of system `index` when it was listed ahead.
  std::optional<ResourcesFolder> packages(std::size_t index);

 private:
  struct Ahead {
    std::optional<InstancesListing> instances;
    std::optional<ResourcesFolder> packages;
  };
  static std::vector<std::function<void()>> tasksFor(
      const std::vector<std::filesystem::path>& sources, const std::vector<SystemStep>& steps,
      const ListingScope& scope, std::vector<Ahead>& ahead);

  const ListingScope& scope_;
  std::vector<Ahead> ahead_;
  TasksAhead tasks_;  // the last member: its threads end before the listings go
};

}  // namespace kel
