/*
 * Turns the input folder's listing into the build's systems, and checks the previous build's
 * records to decide whether a system's composition can be reused without composing it again.
 */
#include "system_plan.h"

#include "base/path_text.h"
#include "base/unicode_text.h"

namespace kel {

std::vector<SystemStep> planSystems(const std::vector<ListedEntry>& input,
                                    const std::filesystem::path& target,
                                    const ListingScope& scope) {
  std::vector<SystemStep> systems;
  for (const ListedEntry& entry : input) {
    if (!entry.isFolder) continue;
    SystemStep& system = systems.emplace_back();
    system.scope = &scope;
    system.source = entry.path();
    // The folder's name is the catalogue's "path", so it must be valid UTF-8.
    system.name = toValidUtf8(fileNameOf(system.source));
    system.target = target / system.name;
    system.relative = system.name;
    // This is read right after emplace_back, so numbering starts at 1: for folder a, file x,
    // folder b, a gets 1 and b gets 2.
    system.number = systems.size();
  }
  // The total is known only once every entry has been seen, so count is filled in a second pass.
  for (SystemStep& system : systems) system.count = systems.size();
  return systems;
}

const SystemMemory* previousSystem(const BuildState& previous, const std::string& name,
                                   const std::string& sourceFolder) {
  const auto known = previous.systems.find(name);
  // A system with the same name but built from another source folder counts as unknown.
  if (known == previous.systems.end() || known->second.sourceFolder != sourceFolder) return nullptr;
  return &known->second;
}

bool compositionAsBefore(const SystemMemory* before, const std::vector<SourceItem>& sources) {
  // Sources recorded as racy never count as unchanged, even when the two lists are equal.
  return before != nullptr && !before->sourcesRacy && before->sources == sources;
}

}  // namespace kel
