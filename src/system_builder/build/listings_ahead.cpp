#include "listings_ahead.h"

#include "base/thread_count.h"

#include <algorithm>
#include <functional>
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

std::vector<std::function<void()>> ListingsAhead::tasksFor(const std::vector<fs::path>& sources,
                                                           const std::vector<SystemStep>& steps,
                                                           const ListingScope& scope,
                                                           std::vector<Ahead>& ahead) {
  std::vector<std::function<void()>> tasks;
  std::set<fs::path> targets;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    tasks.push_back([&, i] {
      if (const auto folder = probeInstancesFolder(sources[i], scope))
        ahead[i].instances = listInstancesFolder(*folder, scope);
    });
    // A target that an earlier system writes too is listed when its turn
    // comes, after that system's writes.
    if (targets.insert(steps[i].target).second)
      tasks.push_back([&, i] { ahead[i].packages = listResourcesFolder(steps[i]); });
    else
      tasks.push_back([] {});
  }
  return tasks;
}

ListingsAhead::ListingsAhead(const std::vector<fs::path>& sources,
                             const std::vector<SystemStep>& steps, const ListingScope& scope)
    : scope_(scope),
      ahead_(steps.size()),
      tasks_(tasksFor(sources, steps, scope, ahead_), buildThreadCount() - 1) {}

InstancesListing ListingsAhead::instances(std::size_t index, const fs::path& folder) {
  // A listing that failed ahead fails the build at its turn: listing again
  // would hide a fault of the disk.
  tasks_.await(2 * index);
  std::optional<InstancesListing>& listed = ahead_[index].instances;
  if (listed && listed->folder == folder) {
    InstancesListing taken = std::move(*listed);
    listed.reset();
    return taken;
  }
  return listInstancesFolder(folder, scope_);
}

std::optional<ResourcesFolder> ListingsAhead::packages(std::size_t index) {
  tasks_.await(2 * index + 1);
  std::optional<ResourcesFolder> taken = std::move(ahead_[index].packages);
  ahead_[index].packages.reset();
  return taken;
}

}  // namespace kel
