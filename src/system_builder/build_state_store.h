// Where the build state of a target folder lives, the lock that keeps two
// builds into one target apart, and the pack that holds its archive pieces.
//
// The state of a target lives outside it, in $XDG_CACHE_HOME/kel/ (default
// ~/.cache/kel/), in a folder named after a hash of the target's canonical
// path: "state" (the records, written atomically), "pack-N" (archive pieces,
// appended to) and "lock". The records vouch for the first packLength bytes
// of the pack only, so pieces appended by a build that was killed are never
// trusted: the next build cuts them off and appends in their place.
#pragma once

#include "build_state.h"

#include "archive_pieces.h"
#include "base/file_descriptor.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace kel {

class BuildStateStore {
 public:
  using Notice = std::function<void(const std::string&)>;

  // Finds the state of `target` below `stateRoot` (empty: the cache folder),
  // creating what is missing, and takes the lock, waiting for a build that
  // holds it (with one notice). Throws when the state folder cannot be made
  // or locked.
  // A stop request ends the wait with BuildCancelled.
  BuildStateStore(const std::filesystem::path& target, const std::filesystem::path& stateRoot,
                  const Notice& notice, std::stop_token stop = {});
  ~BuildStateStore();
  BuildStateStore(const BuildStateStore&) = delete;
  BuildStateStore& operator=(const BuildStateStore&) = delete;

  // Reads the state, under the lock, before any other use. With
  // `readPrevious` false, or when the state is missing, unreadable, torn,
  // foreign or of another format, previous() is empty (with a notice unless
  // it was simply missing). Throws when the pack cannot be made ready.
  void load(bool readPrevious);

  const BuildState& previous() const { return previous_; }
  // The pack that previous().pieces and appended pieces point into, with all
  // appended pieces written.
  int pack();

  // Appends a piece to the pack; the offset and length it got. Pieces are
  // gathered and written to the pack in large writes.
  PieceMemory append(const ArchivePiece& piece, const FileIdentity& file);

  // Makes `next` the state, atomically. Pieces that `next` no longer points
  // to are dropped from the pack when they take up much of it.
  void save(BuildState next);

  // The folder that holds the states of all targets.
  static std::filesystem::path defaultRoot();

 private:
  void startNewPack(std::uint64_t number);
  void flush();
  void compact(BuildState& next);

  Notice notice_;
  std::filesystem::path folder_;
  std::string target_;
  FileDescriptor lock_;
  BuildState previous_;
  std::string packName_;
  FileDescriptor pack_;
  std::uint64_t packEnd_ = 0;  // pieces appended so far end here
  std::string unwritten_;      // the last of them, not yet in the pack file
  std::uint64_t unwrittenAt_ = 0;
};

}  // namespace kel
