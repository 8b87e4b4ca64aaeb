// Where the build state of a target folder lives and the pack that holds its
// archive pieces.
//
// The state of a target lives outside it, in $XDG_CACHE_HOME/kel/ (default
// ~/.cache/kel/), in a folder named after a hash of the target's canonical
// path: "state" (the records, replaced atomically) and "pack-N" (archive
// pieces, appended to). The records vouch for the first packLength bytes of
// their pack only, so pieces appended by a build that was stopped are never
// trusted. Pack numbers only grow: a new pack never takes the name of one
// that a saved state may still point into, and an old pack is removed only
// once a state that no longer names it is in place.
//
// The cache never fails a build. Any fault in it (full, read-only, damaged,
// not a folder) gives one notice, after which the store keeps nothing and
// the state stays as the previous build left it: its records are all still
// true, since every one of them names the identity of what it describes.
#pragma once

#include "base/mapped_file.h"
#include "build_state.h"

#include "base/file_descriptor.h"
#include "system_builder/formats/archive_pieces.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

class TargetLock;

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

  // Reads the state, before any other use. With `readPrevious` false, or
  // when the state cannot be used, previous() is empty; a notice says why,
  // unless `quietWhenMissing` and there simply is none.
  void load(bool readPrevious, bool quietWhenMissing);

  // False once the cache failed: nothing more is kept or saved.
  bool usable() const { return usable_; }

  const BuildState& previous() const { return previous_; }

  // Appends a piece to the pack; where it went. Nothing when the cache
  // cannot take it. Pieces are gathered and written in large writes.
  std::optional<PieceMemory> append(const ArchivePiece& piece, const FileIdentity& file);

  // The deflated bytes of a stored piece, valid until the next append or
  // read; nothing when they cannot be read or are not the bytes that were
  // stored.
  std::optional<std::string_view> readPiece(const PieceMemory& piece);

  // Makes `next` the state, atomically, then removes packs that no state
  // names any more. Pieces that `next` no longer points to are dropped from
  // the pack when they take up much of it. A fault gives the notice.
  void save(BuildState next);

  // The folder that holds the states of all targets.
  static std::filesystem::path defaultRoot();

  // How many bytes no record points to a pack may hold beyond those it
  // does before a save compacts it (4 MiB). Tests make it small.
  static void setCompactionSlack(std::uint64_t bytes);

 private:
  std::optional<BuildState> readState(bool quietWhenMissing, std::string& problem);
  void openPack(const BuildState& loaded);
  void startNewPack();
  void writeUnwritten();
  void compact(BuildState& next);
  void removeOldPacks();
  // Marks the cache as failed, with its one notice.
  void fail(const std::string& what);
  void say(const std::string& line);

  Notice notice_;
  std::filesystem::path folder_;
  std::string target_;
  std::uint64_t targetDevice_ = 0;
  std::uint64_t targetInode_ = 0;
  bool usable_ = true;
  bool said_ = false;
  BuildState previous_;
  std::uint64_t highestPack_ = 0;  // of the packs present when the build began, and made since
  std::string packName_;
  FileDescriptor pack_;
  std::uint64_t packEnd_ = 0;  // pieces appended so far end here
  std::string unwritten_;      // the last of them, not yet in the pack file
  std::uint64_t unwrittenAt_ = 0;
  // The pack as far as it was written when a piece was last read: an
  // archive takes its pieces in the order of its folder, which is not the
  // order they were added in, so they are read through a mapping.
  std::unique_ptr<MappedFile> mappedPack_;
};

}  // namespace kel
