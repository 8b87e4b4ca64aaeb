// The resources folder archive of one system within a build, made from
// pieces: the piece of a file this build wrote, the piece the state keeps of
// a file that did not change, and a new piece of anything else. The archive
// is written only when its list of pieces changed. Internal to the builder.
#pragma once

#include "build_run.h"
#include "leftovers.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kel {

struct SystemStep;

// A file below a system target's "resources" folder.
struct ListedFile {
  std::string inside;  // its path below the folder, "/"-separated
  FileIdentity identity;
  NameKey key = 0;  // of its path in the build's target
};

struct ResourcesFolder {
  std::filesystem::path folder;
  bool exists = false;
  std::int64_t seenAt = 0;        // when it was listed
  std::vector<ListedFile> files;  // links followed, in listing order
  // The listing's console lines, held back: the archive step writes them, so
  // that they stand where they would stand if the folder were listed there.
  std::vector<std::string> lines;
};

// Lists <system target>/resources recursively; a folder already on the path
// is not entered again. Changes nothing on disk, so it may run ahead of the
// build, before the leftovers of earlier builds are known.
ResourcesFolder listResourcesFolder(const SystemStep& system);

// Removes the leftovers among the files directly in the folder, from the
// folder and from the listing.
void removeLeftovers(ResourcesFolder& listing, BuildRun& run);

// What `listed` would list in a dry run once the packages that the run
// would have written so far were there.
ResourcesFolder withPlannedPackages(const ResourcesFolder& listed, BuildRun& run,
                                    const SystemStep& system);

// Writes <system target>/resources.kel.gzip when <system target>/resources is
// a folder. `listed` is the folder as listed earlier in this build when
// nothing was written into it since; null: it is listed now.
void buildResourceArchive(BuildRun& run, const SystemStep& system, const SystemMemory* before,
                          SystemMemory& after, const ResourcesFolder* listed);

}  // namespace kel
