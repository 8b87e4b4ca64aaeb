// The two listings each system's resources step starts from, its resource
// files and the packages already in its target, taken on the work pool
// while the build is busy with what comes before them: the state, the
// composition, the systems before it. Listing is waiting on the file system
// for the most part, so it is best done while something else computes.
// Internal to the builder.
#pragma once

#include "base/work_pool.h"
#include "resource_build.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

namespace kel {

class ListingsAhead {
 public:
  // Starts listing for the systems of `steps`, in that order. `steps` and
  // the scope they refer to must outlive it.
  explicit ListingsAhead(const std::vector<SystemStep>& steps);
  // Its tasks refer to it where it stands.
  ListingsAhead(const ListingsAhead&) = delete;
  ListingsAhead& operator=(const ListingsAhead&) = delete;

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
  const std::vector<SystemStep>& steps_;
  std::vector<Ahead> ahead_;
  // Two per system, instances then packages. The last member: the tasks end
  // (or are dropped unbegun) before the listings go.
  std::vector<WorkTask> tasks_;
};

}  // namespace kel
