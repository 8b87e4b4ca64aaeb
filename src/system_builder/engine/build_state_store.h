// Where the build state of a target folder lives and the pack that holds its
// archive pieces.
//
// The state of a target lives outside it, in $XDG_CACHE_HOME/kel/ (default
// ~/.cache/kel/), in a folder named after a hash of the target's canonical
// path: "state" (the records, replaced atomically), "pack-N" (archive
// pieces, appended to), "target" (see target_note.h) and "lock", which a
// build holds for as long as it runs (see state_lock.h). The records vouch
// for the first packLength bytes of their pack only, so pieces appended by a
// build that was stopped are never trusted. Pack numbers only grow: a new
// pack never takes the name of one that a saved state may still point into,
// and an old pack is removed only once a state that no longer names it is in
// place.
//
// The cache never fails a build. Any fault in it (full, read-only, damaged,
// not a folder, cut short while it is read) gives one notice, after which
// the store keeps nothing and the state stays as the previous build left it:
// its records are all still true, since every one of them names the
// identity of what it describes. A state that is not what a build writes is
// never used: it is refused as a whole before a record of it is trusted,
// and the build's own state takes its place.
#pragma once

#include "build_state.h"
#include "leftovers.h"
#include "state_lock.h"

#include "base/file_descriptor.h"
#include "system_builder/formats/archive_pieces.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

class TargetLock;

// Stored pieces read from the pack, for one archive.
class StoredPieces {
 public:
  // The deflated bytes of `piece` when they were read and are the bytes that
  // were stored; nothing otherwise.
  std::optional<std::string_view> bytes(const PieceMemory& piece) const;

 private:
  friend class BuildStateStore;
  struct Span {
    std::uint64_t offset = 0;  // in the pack
    std::uint64_t length = 0;
    std::size_t at = 0;  // in bytes_
  };
  std::vector<Span> spans_;  // by offset, apart
  std::unique_ptr<char[]> bytes_;
};

class BuildStateStore {
 public:
  using Notice = std::function<void(const std::string&)>;

  // The state of the target that `lock` holds, below `stateRoot` (empty: the
  // cache folder). Nothing is read yet.
  BuildStateStore(const TargetLock& lock, const std::filesystem::path& stateRoot,
                  const Notice& notice);
  ~BuildStateStore();
  BuildStateStore(const BuildStateStore&) = delete;
  BuildStateStore& operator=(const BuildStateStore&) = delete;

  // Takes the state's lock, records `temporaryTag` (the tag of this build's
  // temporary names) for the target, and reads the state, before any other
  // use. With `readPrevious` false, or when the state cannot be used,
  // previous() is empty; a notice says why, unless `quietWhenMissing` and
  // there simply is none.
  void load(bool readPrevious, bool quietWhenMissing, std::string_view temporaryTag);

  // As load, for a build that only plans (a dry run): takes the state's
  // lock shared, and changes nothing in the cache, not even the lock file,
  // the note or the pack. Nothing is appended, saved or pruned after it.
  void loadToPlan(bool readPrevious, bool quietWhenMissing);

  // False once the cache failed: nothing more is kept or saved.
  bool usable() const { return usable_; }

  const BuildState& previous() const { return previous_; }

  // What builds into the target that were stopped while they wrote left
  // there, as recorded before this one began.
  const Leftovers& leftovers() const { return leftovers_; }

  // The build ended and removed every leftover from the folders it writes
  // into: no recorded tag is needed any more, its own included.
  void forgetTemporaryTags();

  // Once a day at most, removes the states of targets that are gone (see
  // kept_states.h). A fault gives the notice; the build goes on.
  void pruneGoneTargetsDaily();

  // Appends a piece to the pack; where it went. Nothing when the cache
  // cannot take it. Pieces are gathered and written in large writes.
  std::optional<PieceMemory> append(const ArchivePiece& piece, const FileIdentity& file);

  // Reads the stored pieces of one archive, and only those: pieces near each
  // other in the pack are read together. A pack that cannot be read (cut
  // short, say) is a fault of the cache; its pieces are then not there.
  StoredPieces readPieces(const std::vector<PieceMemory>& pieces);

  // Makes `next` the state, atomically, then removes packs that no state
  // names any more. Pieces that `next` no longer points to are dropped from
  // the pack when they take up much of it. A fault gives the notice.
  void save(BuildState next);

  // The records' file name in a state folder.
  static constexpr std::string_view kStateFileName = "state";

  // The folder that holds the states of all targets.
  static std::filesystem::path defaultRoot();
  // The name of the folder there that holds the state of the target folder
  // whose canonical path is `target`.
  static std::string folderNameOf(std::string_view target);
  // The folder this store's state folder is in; empty when there is none.
  const std::filesystem::path& root() const { return root_; }

  // How many bytes no record points to a pack may hold beyond those it
  // does before a save compacts it (4 MiB). Tests make it small.
  static void setCompactionSlack(std::uint64_t bytes);

 private:
  void lockFolder();
  void noteTemporaryTag(std::string_view temporaryTag);
  std::optional<BuildState> readState(bool quietWhenMissing, std::string& problem);
  // Takes the state on disk as the previous build's, or says in one line why
  // it cannot.
  void adoptPrevious(bool quietWhenMissing);
  void openPack(const BuildState& loaded);
  // Drops the pieces of `previous_` when its pack is gone or short.
  void dropPiecesWithoutPack();
  void startNewPack();
  void writeUnwritten();
  void compact(BuildState& next);
  void removeOldFiles();
  // Marks the cache as failed, with its one notice.
  void fail(const std::string& what);
  void say(const std::string& line);

  Notice notice_;
  std::filesystem::path root_;
  std::filesystem::path folder_;
  std::string target_;
  std::uint64_t targetDevice_ = 0;
  std::uint64_t targetInode_ = 0;
  bool usable_ = true;
  bool readOnly_ = false;  // planning only
  bool said_ = false;
  std::optional<StateLock> lock_;
  Leftovers leftovers_;
  std::vector<std::string> temporaryTags_;  // as the note records them now
  BuildState previous_;
  std::uint64_t highestPack_ = 0;  // of the packs present when the build began, and made since
  std::string packName_;
  FileDescriptor pack_;
  std::uint64_t packEnd_ = 0;  // pieces appended so far end here
  std::string unwritten_;      // the last of them, not yet in the pack file
  std::uint64_t unwrittenAt_ = 0;
};

}  // namespace kel
