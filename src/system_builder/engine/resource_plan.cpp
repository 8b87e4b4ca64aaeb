#include "resource_plan.h"

#include <algorithm>

namespace kel {

bool ResourcePlan::superseded(std::size_t i, NameKey packageKey) const {
  const std::size_t* last = lastKnownWriter_.find(packageKey);
  return last != nullptr && *last > i;
}

std::optional<FileIdentity> ResourcePlan::unchangedPackage(NameKey packageKey,
                                                           const ContentDigest& packageHash) const {
  const OutputMemory* known = outputs_->find(packageKey);
  if (known == nullptr || known->contentHash != packageHash) return {};
  const FileIdentity* listed = packages_.find(packageKey);
  if (listed == nullptr || *listed != known->identity) return {};
  return *listed;
}

namespace {

bool inListingOrder(const std::vector<PlannedResource>& files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].previous == nullptr || files[i].previous->position != i) return false;
  }
  return true;
}

}  // namespace

ResourcePlan planResources(std::vector<ListedResource> resources, const SystemMemory* before,
                           const RecordTable<OutputMemory>& outputs,
                           const std::vector<ListedPackage>& packages,
                           const std::function<NameKey(std::string_view)>& packageKeyOf) {
  ResourcePlan plan;
  plan.outputs_ = &outputs;
  for (const ListedPackage& package : packages) plan.packages_.put(package.key, package.identity);
  plan.packages_.seal();

  plan.files.reserve(resources.size());
  for (ListedResource& resource : resources) {
    PlannedResource& file = plan.files.emplace_back();
    file.name = std::move(resource.name);
    file.key = nameKey(file.name);
    file.identity = resource.identity;
    if (before != nullptr) file.previous = before->resources.find(file.key);
    file.inputUnchanged =
        file.previous != nullptr && !file.previous->racy && file.previous->input == file.identity;
  }

  // Files with the same package name share one package, and the last one in
  // listing order decides its content. Where that is a file whose input did
  // not change, its package name is known before anything is read.
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    PlannedResource& file = plan.files[i];
    if (!file.inputUnchanged) continue;
    file.packageKey = packageKeyOf(file.previous->packageName);
    plan.lastKnownWriter_.put(file.packageKey, i);  // the last one put stays
  }
  plan.lastKnownWriter_.seal();

  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    PlannedResource& file = plan.files[i];
    if (file.inputUnchanged) {
      if (plan.superseded(i, file.packageKey)) {
        file.action = ResourceAction::superseded;
        continue;
      }
      file.package = plan.unchangedPackage(file.packageKey, file.previous->packageHash);
      if (file.package) {
        file.action = ResourceAction::keep;
        continue;
      }
    }
    file.action = ResourceAction::read;
    plan.toRead.push_back(i);
  }

  if (before != nullptr) {
    std::vector<NameKey> listed;
    listed.reserve(plan.files.size());
    for (const PlannedResource& file : plan.files) listed.push_back(file.key);
    std::sort(listed.begin(), listed.end());
    for (const auto& [key, memory] : before->resources) {
      if (!std::binary_search(listed.begin(), listed.end(), key)) ++plan.removed;
    }
  }
  // Nothing read means every file has a record: with as many records as
  // files, each at its place, the names and their order are the same.
  plan.catalogueAsBefore = plan.toRead.empty() && before != nullptr &&
                           before->resources.size() == plan.files.size() &&
                           inListingOrder(plan.files);
  return plan;
}

}  // namespace kel
