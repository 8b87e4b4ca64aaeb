/*
 * Lists a system's target resources folder and builds resources.kel.gzip from its files as a
 * sequence of archive pieces. listResourcesFolder walks the folder into relative names with
 * identities and keys; removeLeftovers and withPlannedPackages adjust such a listing.
 * buildResourceArchive plans each piece as kept, in memory or to be made, and leaves the archive
 * alone when the plan and the file on disk match the previous build. Otherwise it makes the
 * missing pieces, appends them to the store and writes the archive atomically. Its pieces are
 * recorded for the next build only when every one is stored.
 */
#include "resource_archive.h"

#include "archive_plan.h"
#include "base/console.h"
#include "base/file_io.h"
#include "base/file_system.h"
#include "base/folder_listing.h"
#include "base/ordered_workers.h"
#include "resource_build.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace kel {
namespace fs = std::filesystem;
namespace {

void listInto(const FolderWalk& walk, const std::string& inside, ResourcesFolder& listing) {
  for (ListedEntry& entry : walk.list()) {
    std::string& name = entry.name;
    if (entry.isFolder) {
      // Folder names are joined with '/', so a file c in a/b is listed as "a/b/c"; folders
      // themselves never enter the listing.
      listInto(walk.into(entry), inside + name + '/', listing);
      continue;
    }
    listing.files.push_back({inside.empty() ? std::move(name) : inside + name, entry.identity});
  }
}

// 6665 as "6,665".
std::string withThousands(std::size_t number) {
  std::string digits = std::to_string(number);
  // Commas go in from the right: for 6665, at starts at 4 and a comma lands before index 1, giving
  // "6,665"; 1234567 gives "1,234,567", and three digits or fewer stay as they are.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

// Why an archive is joined again: how many of its pieces are new.
std::string piecesReason(const ArchivePlan& plan) {
  const std::size_t kept = static_cast<std::size_t>(
      std::count_if(plan.files.begin(), plan.files.end(),
                    [](const PlannedPiece& piece) { return piece.source == PieceSource::kept; }));
  // Every piece that is not kept counts as made, whatever its other source.
  const std::size_t made = plan.files.size() - kept;
  return withThousands(made) + (made == 1 ? " piece" : " pieces") + " made, " +
         withThousands(kept) + " kept";
}

}  // namespace

ResourcesFolder listResourcesFolder(const SystemStep& system) {
  ResourcesFolder listing;
  const fs::path folder = system.target / "resources";
  listing.folder = folder;
  struct stat info {};
  if (currentFileSystem().stat(AT_FDCWD, folder.c_str(), info) != 0) {
    // A missing folder, or a path through a file, gives an empty listing with exists false rather
    // than an error.
    if (errno == ENOENT || errno == ENOTDIR) return listing;
    throw fs::filesystem_error("cannot list folder", folder,
                               std::error_code(errno, std::generic_category()));
  }
  if (!S_ISDIR(info.st_mode)) return listing;
  listing.exists = true;
  // The listing time is kept so that files can later be checked as racily clean against it.
  listing.seenAt = fileSystemNowNs();
  const ListingScope everything;
  // Lines printed during the walk are recorded in listing.lines; buildResourceArchive prints them
  // when this system's turn comes.
  ConsoleRecording heldBack(listing.lines, false);
  listInto(FolderWalk(folder, everything), "", listing);
  std::string relative;
  for (ListedFile& file : listing.files) {
    system.resourcesPath(relative, file.inside);
    // The key is taken from the path relative to the target, the same form withPlannedPackages
    // hashes for written packages.
    file.key = nameKey(relative);
  }
  return listing;
}

void removeLeftovers(ResourcesFolder& listing, BuildRun& run) {
  if (!run.leftovers().any()) return;
  // The builder writes directly in the folder only: a name deeper down is
  // never its temporary one.
  const auto isLeftover = [&](const ListedFile& file) {
    // Only a name with no '/' lies directly in the folder.
    return file.inside.find('/') == std::string::npos && run.leftovers().isLeftover(file.inside);
  };
  for (const ListedFile& file : listing.files) {
    if (isLeftover(file)) run.clearLeftover(listing.folder / file.inside);
  }
  // Leftovers are dropped from the listing once cleared, so they never become archive pieces.
  std::erase_if(listing.files, isLeftover);
}

ResourcesFolder withPlannedPackages(const ResourcesFolder& listed, BuildRun& run,
                                    const SystemStep& system) {
  // The listing is copied and marked existing, because it describes the folder as this build's
  // writes will leave it.
  ResourcesFolder folder = listed;
  folder.exists = true;
  const auto& written = run.writtenPackages();
  std::set<std::string> present;
  std::string relative;
  for (ListedFile& file : folder.files) {
    system.resourcesPath(relative, file.inside);
    const auto package = written.find(relative);
    if (package == written.end()) continue;
    file.identity = package->second.identity;
    present.insert(relative);
  }
  const std::string prefix = system.relative + "/resources/";
  // written is ordered by path, so lower_bound on the prefix followed by starts_with visits
  // exactly the packages under this system's resources folder; for example, "sys/resources/x"
  // becomes inside "x".
  for (auto it = written.lower_bound(prefix); it != written.end() && it->first.starts_with(prefix);
       ++it) {
    if (present.contains(it->first)) continue;
    const std::string inside = it->first.substr(prefix.size());
    // Packages are written directly in the folder only.
    if (inside.find('/') != std::string::npos) continue;
    folder.files.push_back({inside, it->second.identity, nameKey(it->first)});
  }
  return folder;
}

void buildResourceArchive(BuildRun& run, const SystemStep& system, const SystemMemory* before,
                          SystemMemory& after, const ResourcesFolder* listed) {
  ResourcesFolder listedNow;
  // With no listing taken ahead, the folder is listed now and its leftovers are cleared in the
  // same way.
  if (listed == nullptr) {
    listedNow = listResourcesFolder(system);
    removeLeftovers(listedNow, run);
    listed = &listedNow;
  }
  for (const std::string& line : listed->lines) consoleLine(line);
  if (!listed->exists) {
    // With no folder no archive is made; a previous build that had pieces makes this a change.
    if (before != nullptr && !before->archivePieces.empty()) run.noteChange();
    return;
  }
  const std::int64_t begun = std::time(nullptr);
  const auto& writtenPackages = run.writtenPackages();
  std::string relative;  // one buffer for every file's path in the target
  ArchivePlan plan = planArchive(
      listed->files,
      [&](const ListedFile& file) -> const WrittenPackage* {
        // When nothing was written in this run, no path is built and nothing is looked up.
        if (writtenPackages.empty()) return nullptr;
        system.resourcesPath(relative, file.inside);
        const auto written = writtenPackages.find(relative);
        return written != writtenPackages.end() ? &written->second : nullptr;
      },
      run.previous().pieces, run.store() != nullptr, before);
  std::vector<PlannedPiece>& files = plan.files;
  const std::vector<std::size_t>& missing = plan.toMake;

  const fs::path archive = system.target / "resources.kel.gzip";
  relative = system.relative + "/resources.kel.gzip";
  bool allStored = true;
  const auto remember = [&] {
    // Only now that the archive is in place do its pieces vouch for it.
    std::vector<std::uint64_t> pieces;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // files and listed->files share indices; each file's stored piece goes into the next state
      // under that file's key.
      run.next().pieces.put(listed->files[i].key, *files[i].stored);
      pieces.push_back(files[i].stored->offset);
    }
    after.archivePieces = pieces;
    if (before == nullptr || before->archivePieces != after.archivePieces) run.noteChange();
  };
  // An archive's record holds no digest of its own: its pieces vouch for it
  // (all of them are stored then: none is to be made).
  const ContentDigest vouchedByPieces;
  // The archive is kept only when the plan matches the previous archive and the file on disk is
  // the one that build left; then no piece is read or written.
  if (plan.archiveAsBefore) {
    if (auto same = run.unchangedOutput(archive, relative, vouchedByPieces)) {
      run.keepOutput(relative, *same, vouchedByPieces);
      remember();
      return;
    }
  }
  const std::string reason = piecesReason(plan);
  // A dry run reports the archive and its reason but gives no content producer, so nothing is
  // compressed.
  if (run.dryRun()) {
    run.keepOutput(relative, run.commitOutput(archive, relative, reason, {}), vouchedByPieces);
    return;
  }
  std::vector<std::unique_ptr<ArchivePiece>> made(files.size());

  // The piece of a file as it is in the folder now.
  const auto pieceOf = [&](const ListedFile& file) {
    return archivePieceOf("resources/" + file.inside, readFileBytes(listed->folder / file.inside),
                          std::time(nullptr));
  };
  // Pieces of files that no build made before, compressed side by side.
  runOrdered(
      missing.size(), 64,
      [&](std::size_t k) {
        const std::size_t i = missing[k];
        made[i] = std::make_unique<ArchivePiece>(pieceOf(listed->files[i]));
      },
      [&](std::size_t k) {
        const std::size_t i = missing[k];
        const FileIdentity& identity = listed->files[i].identity;
        // A file that changed just before it was read may change again
        // unseen: its piece is not kept for the next build.
        run.noteChange();
        BuildStateStore* const store = run.store();
        if (store != nullptr &&
            !isRacilyClean(identity, listed->seenAt, run.options().timestampGranularity.count())) {
          files[i].stored = store->append(*made[i], identity);
          // Once a piece is stored its memory is freed, and the archive reads its bytes back from
          // the store below.
          if (files[i].stored) made[i].reset();
        }
      });
  // This is computed after storing, so any piece the store did not take leaves the archive
  // unrecorded.
  allStored = std::all_of(files.begin(), files.end(),
                          [](const PlannedPiece& file) { return file.stored.has_value(); });
  // The stored pieces this archive takes, and no others, read at once.
  StoredPieces stored;
  if (BuildStateStore* const store = run.store()) {
    std::vector<PieceMemory> wanted;
    for (const PlannedPiece& file : files) {
      if (file.stored) wanted.push_back(*file.stored);
    }
    // All the wanted pieces are read in one call instead of one read per file.
    stored = store->readPieces(wanted);
  }
  AtomicFile out(archive, run.temporaryTag());
  PieceArchiveWriter writer(out);
  // The first entry is the resources/ folder itself, stamped with the time the build began.
  writer.add(archivePieceOf("resources/", {}, begun));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PlannedPiece& file = files[i];
    if (file.stored) {
      if (const std::optional<std::string_view> bytes = stored.bytes(*file.stored)) {
        writer.add(*bytes, file.stored->crc, file.stored->tarLength);
        continue;
      }
      // Unreadable or damaged in the cache: made again from the package.
      allStored = false;
      writer.add(pieceOf(listed->files[i]));
    } else if (file.inMemory != nullptr) {
      writer.add(*file.inMemory);
    } else {
      writer.add(*made[i]);
    }
  }
  run.keepOutput(relative,
                 run.commitOutput(archive, relative, reason, [&] { return writer.finish(); }),
                 vouchedByPieces);
  run.noteChange();
  // The record vouches for the archive only through its pieces, so it is written only when all of
  // them are stored.
  if (allStored) remember();
}

}  // namespace kel
