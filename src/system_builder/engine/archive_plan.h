// Where each piece of a system's resources folder archive comes from,
// decided from the folder's listing, the packages this build wrote and the
// pieces the previous build kept: planning reads no file. Internal to the
// builder.
#pragma once

#include "build_run.h"
#include "build_state.h"
#include "resource_archive.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kel {

enum class PieceSource : std::uint8_t {
  written,  // the piece made with a package this build wrote
  kept,     // the piece the previous build kept of the file as it is
  make,     // to be made from the file now
};

struct PlannedPiece {
  PieceSource source = PieceSource::make;
  const ArchivePiece* inMemory = nullptr;  // written, when not in the pack
  std::optional<PieceMemory> stored;       // kept, or written and in the pack already
};

struct ArchivePlan {
  std::vector<PlannedPiece> files;  // as listed
  std::vector<std::size_t> toMake;  // indices of the pieces to make, in order
  // Every piece is in the pack and the list is the previous build's: the
  // archive may still be as that build left it, which its file decides.
  bool archiveAsBefore = false;
};

// Plans the archive of a listed resources folder. `writtenAs` gives the
// package this build wrote at a listed file's path, if any; `storing` says
// whether pieces can come from the state's pack.
ArchivePlan planArchive(const std::vector<ListedFile>& files,
                        const std::function<const WrittenPackage*(const ListedFile&)>& writtenAs,
                        const RecordTable<PieceMemory>& keptPieces, bool storing,
                        const SystemMemory* before);

}  // namespace kel
