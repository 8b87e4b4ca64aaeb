/*
 * Chooses, for each listed file, where its archive piece comes from: a package written this build,
 * a kept piece, or a new one.
 */
#include "archive_plan.h"

namespace kel {

ArchivePlan planArchive(const std::vector<ListedFile>& files,
                        const std::function<const WrittenPackage*(const ListedFile&)>& writtenAs,
                        const RecordTable<PieceMemory>& keptPieces, bool storing,
                        const SystemMemory* before) {
  ArchivePlan plan;
  plan.files.resize(files.size());
  std::vector<std::uint64_t> offsets;
  bool allStored = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ListedFile& listed = files[i];
    PlannedPiece& piece = plan.files[i];
    const WrittenPackage* written = writtenAs(listed);
    // A written package counts only if its identity matches the listing, so a file changed since
    // writing falls through.
    if (written != nullptr && written->identity == listed.identity) {
      piece.source = PieceSource::written;
      piece.stored = written->stored;
      if (written->piece) piece.inMemory = &*written->piece;
    } else if (const PieceMemory* kept = keptPieces.find(listed.key);
               storing && kept != nullptr && kept->file == listed.identity) {
      piece.source = PieceSource::kept;
      piece.stored = *kept;
    } else {
      plan.toMake.push_back(i);
    }
    // Any piece to make, or any written one not yet in the pack, clears allStored.
    if (piece.stored) {
      offsets.push_back(piece.stored->offset);
    } else {
      allStored = false;
    }
  }
  // Offsets compare in listing order: {0, 512} against a previous {0, 512} gives true, while {512,
  // 0} gives false.
  plan.archiveAsBefore = allStored && before != nullptr && before->archivePieces == offsets;
  return plan;
}

}  // namespace kel
