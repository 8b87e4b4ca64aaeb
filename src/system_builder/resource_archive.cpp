/*
 * Lists a system's resources folder and writes resources.kel.gzip from one archive piece per file.
 * Each piece comes from a package written in this run, from the build state store, or from reading
 * and compressing the file. Matching file identities spare unchanged files from being read. New
 * pieces are made in parallel and appended to the store on the calling thread. When every piece is
 * stored at the previous build's offsets, the existing archive may be kept instead of rewritten.
 */
#include "resource_archive.h"

#include "base/console.h"
#include "base/file_io.h"
#include "base/thread_count.h"
#include "folder_listing.h"
#include "ordered_workers.h"
#include "resource_build.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

namespace kel {
namespace fs = std::filesystem;
namespace {

// A file of the archive and where its piece comes from: memory, the pack,
// or made now.
struct ArchiveFile {
  // When the archive is written, stored, inMemory or made supplies the piece, checked in that
  // order.
  const ListedFile* listed = nullptr;
  const ArchivePiece* inMemory = nullptr;
  std::optional<PieceMemory> stored;
  std::unique_ptr<ArchivePiece> made;
};

// `inside` grows by "name/" per folder level, so nested files are named like "a/b.png" relative to
// the resources folder.
void listInto(const FolderWalk& walk, const std::string& inside, ResourcesFolder& listing) {
  for (ListedEntry& entry : walk.list()) {
    std::string& name = entry.name;
    if (entry.isFolder) {
      listInto(walk.into(entry), inside + name + '/', listing);
      continue;
    }
    if (isTemporaryOutputName(name)) {
      // Left by a write that was cut off; never content. The ones directly
      // in the folder are this build's to clear.
      if (inside.empty()) listing.leftovers.push_back(entry.path());
      continue;
    }
    listing.files.push_back({inside.empty() ? std::move(name) : inside + name, entry.identity});
  }
}

}  // namespace

ResourcesFolder listResourcesFolder(const SystemStep& system) {
  ResourcesFolder listing;
  const fs::path folder = system.target / "resources";
  listing.folder = folder;
  struct stat info {};
  // A missing path, or one that is not a folder, gives a listing with exists false and no files.
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return listing;
  listing.exists = true;
  // Taken before any file is listed; file identities are later checked against it before a made
  // piece is stored.
  listing.seenAt = fileSystemNowNs();
  const ListingScope everything;
  // Console output of the walk is kept in listing.lines; buildResourceArchive prints it later.
  ConsoleRecording heldBack(listing.lines, false);
  listInto(FolderWalk(folder, everything), "", listing);
  std::string relative;
  for (ListedFile& file : listing.files) {
    system.resourcesPath(relative, file.inside);
    file.key = nameKey(relative);
  }
  return listing;
}

void removeLeftovers(const ResourcesFolder& listing) {
  for (const fs::path& file : listing.leftovers) ::unlink(file.c_str());
}

void buildResourceArchive(BuildRun& run, const SystemStep& system, const SystemMemory* before,
                          SystemMemory& after, const ResourcesFolder* listed) {
  ResourcesFolder listedNow;
  if (listed == nullptr) {
    listedNow = listResourcesFolder(system);
    removeLeftovers(listedNow);
    listed = &listedNow;
  }
  for (const std::string& line : listed->lines) consoleLine(line);
  // Without a folder no archive is written; a change is noted only if the previous build had
  // archive pieces.
  if (!listed->exists) {
    if (before != nullptr && !before->archivePieces.empty()) run.noteChange();
    return;
  }
  const std::int64_t begun = std::time(nullptr);
  std::vector<ArchiveFile> files(listed->files.size());
  BuildStateStore* const store = run.store();
  const auto& writtenPackages = run.writtenPackages();
  std::string relative;  // one buffer for every file's path in the target
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < files.size(); ++i) {
    ArchiveFile& file = files[i];
    file.listed = &listed->files[i];
    auto written = writtenPackages.end();
    if (!writtenPackages.empty()) {
      system.resourcesPath(relative, file.listed->inside);
      written = writtenPackages.find(relative);
    }
    // A package written in this run is used only if its identity still matches the listed file.
    if (written != writtenPackages.end() && written->second.identity == file.listed->identity) {
      if (written->second.stored) file.stored = written->second.stored;
      if (written->second.piece) file.inMemory = &*written->second.piece;
      continue;
    }
    const PieceMemory* kept = run.previous().pieces.find(file.listed->key);
    // A remembered piece is reused only when there is a store to read it from and the file
    // identity is unchanged.
    if (store != nullptr && kept != nullptr && kept->file == file.listed->identity) {
      file.stored = *kept;
      continue;
    }
    missing.push_back(i);
  }

  // Pieces of files that no build made before, compressed side by side.
  runOrdered(
      missing.size(), hardwareThreadCount(), 64,
      [&](std::size_t k) {
        ArchiveFile& file = files[missing[k]];
        file.made = std::make_unique<ArchivePiece>(archivePieceOf(
            "resources/" + file.listed->inside, readFileBytes(listed->folder / file.listed->inside),
            std::time(nullptr)));
      },
      [&](std::size_t k) {
        ArchiveFile& file = files[missing[k]];
        // A file that changed just before it was read may change again
        // unseen: its piece is not kept for the next build.
        run.noteChange();
        if (store != nullptr && !isRacilyClean(file.listed->identity, listed->seenAt,
                                               run.options().timestampGranularity.count())) {
          file.stored = store->append(*file.made, file.listed->identity);
          file.made.reset();
        }
      });

  std::vector<std::uint64_t> pieces;
  // One file without a stored piece leaves the offsets unrecorded for the next build; an empty
  // folder counts as all stored.
  bool allStored = true;
  for (const ArchiveFile& file : files) {
    if (!file.stored) {
      allStored = false;
      break;
    }
    pieces.push_back(file.stored->offset);
  }
  if (allStored) {
    for (const ArchiveFile& file : files) run.next().pieces.put(file.listed->key, *file.stored);
    after.archivePieces = pieces;
  }
  if (before == nullptr || before->archivePieces != after.archivePieces) run.noteChange();

  const fs::path archive = system.target / "resources.kel.gzip";
  relative = system.relative + "/resources.kel.gzip";
  // Keeping the old archive needs every piece stored, the same offsets as before, and a result
  // from unchangedOutput.
  if (allStored && before != nullptr && before->archivePieces == pieces) {
    if (auto same = run.unchangedOutput(archive, relative, 0)) {
      run.keepOutput(relative, *same, 0);
      return;
    }
  }
  AtomicFile out(archive);
  PieceArchiveWriter writer(out);
  // The folder entry comes first, stamped with the time the step began, then the files in listing
  // order.
  writer.add(archivePieceOf("resources/", {}, begun));
  for (const ArchiveFile& file : files) {
    if (file.stored) {
      writer.addFrom(store->pack(), file.stored->offset, file.stored->length, file.stored->crc,
                     file.stored->tarLength);
    } else if (file.inMemory != nullptr) {
      writer.add(*file.inMemory);
    } else {
      writer.add(*file.made);
    }
  }
  run.keepOutput(relative, writer.finish(), 0);
  ++run.report().filesWritten;
}

}  // namespace kel
