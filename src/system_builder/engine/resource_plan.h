// What a system's resources step does with each resource file, decided from
// the listings and the previous build's records alone: planning reads no
// file. Where only content can decide (an input that changed, or a package
// that is not as the previous build left it), the plan says "read" and the
// step that carries it out decides by what it reads. Internal to the builder.
#pragma once

#include "base/file_identity.h"
#include "build_state.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

enum class ResourceAction : std::uint8_t {
  keep,        // input and package as the previous build left them: nothing to do
  superseded,  // input unchanged, and a later file of the listing makes the same package
  read,        // read the file: its content decides
};

struct PlannedResource {
  std::string name;
  NameKey key = 0;  // of the name
  FileIdentity identity;
  const ResourceMemory* previous = nullptr;  // what the previous build made of it
  bool inputUnchanged = false;               // the previous build read it as it is now
  NameKey packageKey = 0;                    // with an unchanged input: of its package's path
  ResourceAction action = ResourceAction::read;
  std::optional<FileIdentity> package;  // keep: the package file, as it is
};

// A resource file as its folder lists it.
struct ListedResource {
  std::string name;
  FileIdentity identity;
};

// A file directly in the system's resources folder, by the key of its path
// in the build's target.
struct ListedPackage {
  NameKey key = 0;
  FileIdentity identity;
};

class ResourcePlan {
 public:
  std::vector<PlannedResource> files;  // in listing order
  std::vector<std::size_t> toRead;     // indices of the files to read, in order
  std::size_t removed = 0;             // resource files the previous build had and this one has not
  // Nothing to read and the same names in the same order as before: the
  // catalogue's text is the one the previous build wrote.
  bool catalogueAsBefore = false;

  // True when a later file of the listing makes the package whose key is
  // `packageKey` anyway, as far as the plan knows.
  bool superseded(std::size_t i, NameKey packageKey) const;
  // The package file's identity when it is as the previous build left it
  // holding content `packageHash`; as listed when the step began.
  std::optional<FileIdentity> unchangedPackage(NameKey packageKey,
                                               const ContentDigest& packageHash) const;
  // Whether the package was there when the folder was listed.
  bool listed(NameKey packageKey) const { return packages_.contains(packageKey); }

 private:
  friend ResourcePlan planResources(std::vector<ListedResource>, const SystemMemory*,
                                    const RecordTable<OutputMemory>&,
                                    const std::vector<ListedPackage>&,
                                    const std::function<NameKey(std::string_view)>&);
  RecordTable<std::size_t> lastKnownWriter_;  // by package key
  RecordTable<FileIdentity> packages_;        // as listed
  const RecordTable<OutputMemory>* outputs_ = nullptr;
};

// Plans the resources step of a system. `before` is the system as the
// previous build remembered it (may be null), `outputs` that build's output
// records, `packages` the files directly in the resources folder, and
// `packageKeyOf` gives the key of a package name's path in the target.
ResourcePlan planResources(std::vector<ListedResource> resources, const SystemMemory* before,
                           const RecordTable<OutputMemory>& outputs,
                           const std::vector<ListedPackage>& packages,
                           const std::function<NameKey(std::string_view)>& packageKeyOf);

}  // namespace kel
