#include "listings_ahead.h"

#include <algorithm>
#include <set>

namespace kel {
namespace fs = std::filesystem;
namespace {

// The folder the build will take as the instances folder, found without a
// console line: the build's own probe prints them.
std::optional<fs::path> probeInstancesFolder(const fs::path& source, const ListingScope& scope) {
  for (const char* name : {"resource_instances", "resources"}) {
    fs::path folder = source / name;
    if (probePath(folder, scope, LoopWarning::none) == PathKind::folder) return folder;
  }
  return std::nullopt;
}

}  // namespace

ListingsAhead::ListingsAhead(const std::vector<SystemStep>& steps)
    : steps_(steps), ahead_(steps.size()) {
  // Submitted in the order the build needs them, which is the order the pool
  // takes them in.
  std::set<fs::path> targets;
  tasks_.reserve(2 * steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    tasks_.push_back(submitWork([this, i] {
      const SystemStep& step = steps_[i];
      if (const auto folder = probeInstancesFolder(step.source, *step.scope))
        ahead_[i].instances = listInstancesFolder(*folder, *step.scope);
    }));
    // A target that an earlier system writes too is listed when its turn
    // comes, after that system's writes.
    if (targets.insert(steps[i].target).second)
      tasks_.push_back(
          submitWork([this, i] { ahead_[i].packages = listResourcesFolder(steps_[i]); }));
    else
      tasks_.push_back(submitWork([] {}));
  }
}

InstancesListing ListingsAhead::instances(std::size_t index, const fs::path& folder) {
  // A listing that failed ahead fails the build at its turn: listing again
  // would hide a fault of the disk.
  tasks_[2 * index].await();
  std::optional<InstancesListing>& listed = ahead_[index].instances;
  if (listed && listed->folder == folder) {
    InstancesListing taken = std::move(*listed);
    listed.reset();
    return taken;
  }
  return listInstancesFolder(folder, *steps_[index].scope);
}

std::optional<ResourcesFolder> ListingsAhead::packages(std::size_t index) {
  tasks_[2 * index + 1].await();
  std::optional<ResourcesFolder> taken = std::move(ahead_[index].packages);
  ahead_[index].packages.reset();
  return taken;
}

}  // namespace kel
