/*
 * Keeps one target's build state in its folder below the cache root, and the pack that holds its
 * archive pieces. load (or loadToPlan for a dry run) must come first: it takes the folder's lock,
 * reads the previous state, and opens the pack or starts a new one. append and readPieces then
 * share packEnd_ and the unwritten_ buffer. save flushes that buffer, compacts the pack when most
 * of it is dead, writes the state atomically, and only then removes other packs. Every fault is a
 * CacheFault or another exception that ends in fail(), which turns the store off after a single
 * notice.
 */
#include "build_state_store.h"

#include "base/atomic_file.h"
#include "base/content_hash.h"
#include "base/file_system.h"
#include "base/user_folders.h"
#include "kept_states.h"
#include "system_builder/formats/deflater.h"
#include "target_lock.h"
#include "target_note.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace kel {
namespace fs = std::filesystem;
namespace {

// The one problem text for any refused content, whether it is a wrong length, a short read or a
// failed decode.
constexpr std::string_view kDamaged = "torn, damaged or of another version";
// Atomic so that setCompactionSlack may run on any thread. It starts at 4 << 20 = 4194304 bytes.
std::atomic<std::uint64_t> compactionSlack{4 << 20};
// Pieces of one archive this close in the pack are read in one go.
constexpr std::uint64_t kReadTogether = 1024;

// A fault of the cache, carried to the one place that reports it.
struct CacheFault : std::runtime_error {
  // The message gets the system's text for `error` appended after a colon.
  CacheFault(const std::string& what, int error)
      : std::runtime_error(what + ": " + std::strerror(error)) {}
};

// Always 16 zero-padded lowercase digits, so every state folder name has the same length; 255
// gives "00000000000000ff". The 17th char holds the terminator.
std::string hexOf(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Goes through currentFileSystem() like every call here. A failed open or a failed listing throws
// with errno.
std::vector<std::string> namesIn(const fs::path& folder) {
  FileSystem& files = currentFileSystem();
  const FileDescriptor fd(files.open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<std::string> names;
  if (!fd || files.names(fd.get(), names) != 0)
    throw CacheFault("cannot list the state folder", errno);
  return names;
}

// Reads `size` bytes at `at`; false when the file ends first (it was cut
// short meanwhile). Errors throw.
bool readExactly(int fd, char* into, std::size_t size, std::uint64_t at, const char* what) {
  // Positional reads, so the descriptor's own offset never matters. EINTR is retried, and a read
  // of 0 means the file ends early.
  while (size > 0) {
    const ssize_t n = currentFileSystem().read(fd, into, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw CacheFault(what, errno);
    if (n == 0) return false;
    into += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// True when [offset, offset + length) lies within the first `end` bytes.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t end) {
  // Comparing length with end - offset, after offset <= end, keeps offset + length from
  // overflowing. With offset 10, length 5 and end 12: 5 <= 2 fails.
  return offset <= end && length <= end - offset;
}

}  // namespace

// upper_bound finds the first span starting after the piece, so the one before it is the only span
// that can hold it. Span {offset 1000, length 300, at 0} and piece {1100, 50} give bytes_ + 100,
// if 100 + 50 <= 300.
std::optional<std::string_view> StoredPieces::bytes(const PieceMemory& piece) const {
  const auto after =
      std::upper_bound(spans_.begin(), spans_.end(), piece.offset,
                       [](std::uint64_t offset, const Span& span) { return offset < span.offset; });
  // The piece starts before every span read, so it was never asked for or lay outside the pack.
  if (after == spans_.begin()) return std::nullopt;
  const Span& span = *(after - 1);
  if (!within(piece.offset - span.offset, piece.length, span.length)) return std::nullopt;
  const std::string_view bytes(bytes_.get() + span.at + (piece.offset - span.offset),
                               static_cast<std::size_t>(piece.length));
  // The CRC is checked on every call, so damage on disk or in the read never reaches the caller.
  if (crcOf(0, bytes) != piece.packedCrc) return std::nullopt;
  return bytes;
}

fs::path BuildStateStore::defaultRoot() {
  const std::optional<fs::path> cache = xdgBaseFolder("XDG_CACHE_HOME", ".cache");
  if (!cache) throw std::runtime_error("no cache folder: neither XDG_CACHE_HOME nor HOME is set");
  return *cache / "kel";
}

std::string BuildStateStore::folderNameOf(std::string_view target) {
  // The same path always gives the same folder, even for a folder made anew. That is why the
  // device and inode are checked too.
  return hexOf(contentHash(target));
}

BuildStateStore::BuildStateStore(const TargetLock& lock, const fs::path& stateRoot,
                                 const Notice& notice)
    : notice_(notice),
      target_(lock.canonicalPath()),
      targetDevice_(lock.device()),
      targetInode_(lock.inode()) {
  // Nothing escapes the constructor: a failure here leaves root_ or folder_ empty and the store
  // unusable before load.
  try {
    root_ = stateRoot.empty() ? defaultRoot() : stateRoot;
    folder_ = root_ / folderNameOf(target_);
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

BuildStateStore::~BuildStateStore() = default;

void BuildStateStore::setCompactionSlack(std::uint64_t bytes) {
  compactionSlack.store(bytes);
}

// Only the first call acts. The wording depends on whether this is a dry run. Dropping the pack
// descriptor and the buffered bytes makes sure nothing more reaches the pack.
void BuildStateStore::fail(const std::string& what) {
  if (!usable_) return;
  usable_ = false;
  if (readOnly_) {
    say("kel: the build state of " + target_ + " cannot be read (" + what +
        "); planning as if there were none");
  } else {
    say("kel: no build state can be kept for " + target_ + " (" + what +
        "); the next build checks everything again");
  }
  pack_.reset();
  unwritten_.clear();
}

void BuildStateStore::say(const std::string& line) {
  // One line a build: the first says what the author needs to know.
  if (said_) return;
  // said_ is shared by every notice, fail's included, so after one line the rest are silent.
  said_ = true;
  notice_(line);
}

void BuildStateStore::lockFolder() {
  // A prune may remove the folder between its making and its locking: then
  // it is made again.
  for (int attempt = 0; attempt < 3 && !lock_; ++attempt) {
    if (makeFolders(folder_) != 0) throw CacheFault("cannot make the state folder", errno);
    lock_ = StateLock::take(folder_, StateLock::Wait::briefly);
  }
  // EBUSY only supplies the text: all three tries failed to get the lock.
  if (!lock_) throw CacheFault("cannot lock the state", EBUSY);
}

// The leftovers come from the tags recorded before this build's tag is added, so this build never
// counts itself as a leftover. The note is written with its tag before anything is built, so a
// later build can clean up after it if it stops.
void BuildStateStore::noteTemporaryTag(std::string_view temporaryTag) {
  std::optional<TargetNote> note = readTargetNote(folder_);
  // A note of another folder (the same path, made anew) names no leftover
  // of this one.
  if (note && note->target == target_) temporaryTags_ = std::move(note->temporaryTags);
  leftovers_ = Leftovers(temporaryTags_);
  temporaryTags_.emplace_back(temporaryTag);
  writeTargetNote(folder_, TargetNote{target_, temporaryTags_});
}

void BuildStateStore::forgetTemporaryTags() {
  if (!usable_ || readOnly_ || temporaryTags_.empty()) return;
  try {
    temporaryTags_.clear();
    // The note keeps the target but no tags. If the write fails, the store fails with it.
    writeTargetNote(folder_, TargetNote{target_, {}});
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

void BuildStateStore::pruneGoneTargetsDaily() {
  if (!usable_ || readOnly_) return;
  try {
    // Prune faults only give the notice and do not call fail, so the state can still be saved.
    if (claimDailyPrune(root_)) pruneKeptStates(root_, std::nullopt);
  } catch (const std::exception& error) {
    say("kel: the build states of gone targets cannot be pruned (" + std::string(error.what()) +
        ")");
  }
}

// Returns nothing with `problem` set when the state cannot be used. `problem` stays empty when the
// state is good, or when it is missing and `quietWhenMissing` holds. Faults of the file system
// throw.
std::optional<BuildState> BuildStateStore::readState(bool quietWhenMissing, std::string& problem) {
  FileSystem& files = currentFileSystem();
  const fs::path file = folder_ / kStateFileName;
  // Not blocking: a FIFO in its place must not hold the build (and the lock).
  const FileDescriptor fd(files.open(AT_FDCWD, file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) {
    // With O_NOFOLLOW, ELOOP means a symbolic link stands in the state's place.
    if (errno != ENOENT && errno != ELOOP) throw CacheFault("cannot open the state", errno);
    if (errno == ELOOP) {
      problem = "it is not a file";
    } else if (!quietWhenMissing) {
      problem = "there is none";
    }
    return std::nullopt;
  }
  struct ::stat info {};
  // Stats the open descriptor itself, so the file checked is the file that gets read.
  if (files.stat(fd.get(), "", info, AT_EMPTY_PATH) != 0)
    throw CacheFault("cannot open the state", errno);
  if (!S_ISREG(info.st_mode)) {
    problem = "it is not a file";
    return std::nullopt;
  }
  // The header gives the length and what the records can need: anything
  // else is refused before the rest is read or hashed.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::string header(kBuildStateHeaderSize, '\0');
  std::optional<std::uint64_t> length;
  // A file shorter than a header leaves `length` empty and is refused as damaged.
  if (size >= header.size() &&
      readExactly(fd.get(), header.data(), header.size(), 0, "cannot read the state"))
    length = buildStateLength(header);
  if (!length || *length != size) {
    problem = kDamaged;
    return std::nullopt;
  }
  // Read into memory of our own, not mapped: a file cut short while it is
  // read only reads short.
  const auto bytes = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size));
  if (!readExactly(fd.get(), bytes.get(), static_cast<std::size_t>(size), 0,
                   "cannot read the state")) {
    problem = kDamaged;
    return std::nullopt;
  }
  std::optional<BuildState> state =
      decodeBuildState(std::string_view(bytes.get(), static_cast<std::size_t>(size)));
  if (!state) {
    problem = kDamaged;
  } else if (state->target != target_ || state->targetDevice != targetDevice_ ||
             state->targetInode != targetInode_) {
    problem = "it belongs to another folder";
    state.reset();
  }
  return state;
}

void BuildStateStore::adoptPrevious(bool quietWhenMissing) {
  std::string problem;
  std::optional<BuildState> loaded = readState(quietWhenMissing, problem);
  // A missing state that is read quietly leaves `problem` empty, so no notice is given.
  if (!problem.empty()) {
    say("kel: the build state of " + target_ + " cannot be used (" + problem +
        "); building everything");
  }
  if (loaded) previous_ = std::move(*loaded);
}

void BuildStateStore::load(bool readPrevious, bool quietWhenMissing,
                           std::string_view temporaryTag) {
  if (!usable_) return;
  try {
    // The order matters. The lock comes before everything else. Pack names are scanned before
    // openPack, so startNewPack picks a number above every pack in the folder. The identity is
    // stamped even when no state was read.
    lockFolder();
    noteTemporaryTag(temporaryTag);
    for (const std::string& name : namesIn(folder_))
      highestPack_ = std::max(highestPack_, packNumber(name));
    if (readPrevious) adoptPrevious(quietWhenMissing);
    previous_.target = target_;
    previous_.targetDevice = targetDevice_;
    previous_.targetInode = targetInode_;
    openPack(previous_);
  } catch (const std::exception& fault) {
    // All of it is the cache's: a fault here only means a build without one.
    previous_ = BuildState{};
    fail(fault.what());
  }
}

void BuildStateStore::loadToPlan(bool readPrevious, bool quietWhenMissing) {
  // readOnly_ is set before the usable_ check. That way append, readPieces, save and prune do
  // nothing in a dry run even after a failure, and fail words its notice for reading.
  readOnly_ = true;
  if (!usable_) return;
  try {
    lock_ = StateLock::takeShared(folder_);
    std::optional<TargetNote> note = readTargetNote(folder_);
    if (note && note->target == target_) leftovers_ = Leftovers(std::move(note->temporaryTags));
    if (readPrevious) adoptPrevious(quietWhenMissing);
    // The pieces count only while the pack holds them, as for a build.
    struct ::stat info {};
    const fs::path pack = folder_ / previous_.pack;
    // The same test openPack makes, but the pack is neither opened nor trimmed: a dry run changes
    // nothing in the folder.
    if (packNumber(previous_.pack) == 0 ||
        currentFileSystem().stat(AT_FDCWD, pack.c_str(), info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) < previous_.packLength)
      dropPiecesWithoutPack();
  } catch (const std::exception& fault) {
    previous_ = BuildState{};
    fail(fault.what());
  }
}

void BuildStateStore::dropPiecesWithoutPack() {
  // Without its pack the rest of the state still holds.
  previous_.pieces.clear();
  // archivePieces hold pack offsets, which mean nothing without the pack.
  for (auto& [name, system] : previous_.systems) system.archivePieces.clear();
  previous_.pack.clear();
  previous_.packLength = 0;
}

void BuildStateStore::openPack(const BuildState& loaded) {
  FileSystem& files = currentFileSystem();
  if (packNumber(loaded.pack) != 0) {
    const fs::path file = folder_ / loaded.pack;
    // O_NONBLOCK and O_NOFOLLOW keep a FIFO or a link in the pack's place from holding the build.
    // The errors accepted below only mean there is no usable pack.
    pack_.reset(files.open(AT_FDCWD, file.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW));
    if (!pack_ && errno != ENOENT && errno != ENXIO && errno != ELOOP)
      throw CacheFault("cannot open the piece pack", errno);
    struct ::stat info {};
    if (pack_ && files.stat(pack_.get(), "", info, AT_EMPTY_PATH) != 0)
      throw CacheFault("cannot open the piece pack", errno);
    // A pack that is gone, or shorter than the state says, only costs its
    // pieces: they are made again.
    if (pack_ && S_ISREG(info.st_mode) &&
        static_cast<std::uint64_t>(info.st_size) >= loaded.packLength) {
      // Pieces past packLength come from a build that did not finish: no
      // saved state vouches for them.
      if (files.truncate(pack_.get(), static_cast<off_t>(loaded.packLength)) != 0)
        throw CacheFault("cannot trim the piece pack", errno);
      packName_ = loaded.pack;
      packEnd_ = loaded.packLength;
      return;
    }
    pack_.reset();
  }
  // Reached when the state names no pack, or its pack is missing, not a regular file or too short.
  dropPiecesWithoutPack();
  startNewPack();
}

void BuildStateStore::startNewPack() {
  // Never a number that a state may still name: above every pack there is.
  for (;;) {
    // O_EXCL makes sure an existing file is never taken over. On EEXIST the next number is tried.
    packName_ = packName(++highestPack_);
    const fs::path file = folder_ / packName_;
    pack_.reset(currentFileSystem().open(AT_FDCWD, file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
    if (pack_) break;
    if (errno != EEXIST) throw CacheFault("cannot create the piece pack", errno);
  }
  packEnd_ = 0;
}

std::optional<PieceMemory> BuildStateStore::append(const ArchivePiece& piece,
                                                   const FileIdentity& file) {
  // The returned offset is where the piece will be once the buffer is flushed. With packEnd_ =
  // 5000 and 1200 deflated bytes, the offset is 5000 and packEnd_ becomes 6200.
  if (!usable_ || readOnly_) return std::nullopt;
  PieceMemory stored;
  stored.file = file;
  stored.offset = packEnd_;
  stored.length = piece.deflated.size();
  stored.crc = piece.crc;
  stored.packedCrc = crcOf(0, piece.deflated);
  stored.tarLength = piece.tarLength;
  // The buffer always covers [unwrittenAt_, packEnd_) without gaps, so one positional write can
  // place all of it.
  if (unwritten_.empty()) unwrittenAt_ = packEnd_;
  unwritten_ += piece.deflated;
  packEnd_ += stored.length;
  constexpr std::size_t kWriteSize = 1 << 20;
  try {
    if (unwritten_.size() >= kWriteSize) writeUnwritten();
  } catch (const CacheFault& fault) {
    // A failed flush returns nothing, so the caller never records a piece that may not be in the
    // pack.
    fail(fault.what());
    return std::nullopt;
  }
  return stored;
}

void BuildStateStore::writeUnwritten() {
  std::string_view bytes = unwritten_;
  auto at = static_cast<off_t>(unwrittenAt_);
  while (!bytes.empty()) {
    const ssize_t n = currentFileSystem().write(pack_.get(), bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes would loop forever, so it is taken as a full disk.
    if (n <= 0) throw CacheFault("cannot write the piece pack", n < 0 ? errno : ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  unwritten_.clear();
}

StoredPieces BuildStateStore::readPieces(const std::vector<PieceMemory>& pieces) {
  StoredPieces stored;
  if (!usable_ || readOnly_ || pieces.empty()) return stored;
  try {
    // Pieces still in the buffer are flushed first, so they can be read back from the pack.
    if (!unwritten_.empty()) writeUnwritten();
    std::vector<StoredPieces::Span> wanted;
    wanted.reserve(pieces.size());
    for (const PieceMemory& piece : pieces) {
      if (within(piece.offset, piece.length, packEnd_))
        wanted.push_back({piece.offset, piece.length});
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const auto& a, const auto& b) { return a.offset < b.offset; });
    std::size_t total = 0;
    for (const StoredPieces::Span& piece : wanted) {
      StoredPieces::Span* last = stored.spans_.empty() ? nullptr : &stored.spans_.back();
      // Pieces with gaps of at most kReadTogether merge into one read. {0,500} and {1200,300}
      // become one span 0..1500; a piece at 3000 is past 1500 + 1024, so it gets a new span at
      // `at` 1500.
      if (last != nullptr && piece.offset <= last->offset + last->length + kReadTogether) {
        const std::uint64_t end =
            std::max(last->offset + last->length, piece.offset + piece.length);
        // total grows only by how far the span reaches, so overlapping or repeated pieces take no
        // extra memory.
        total += static_cast<std::size_t>(end - (last->offset + last->length));
        last->length = end - last->offset;
      } else {
        stored.spans_.push_back({piece.offset, piece.length, total});
        total += static_cast<std::size_t>(piece.length);
      }
    }
    stored.bytes_ = std::make_unique_for_overwrite<char[]>(total);
    // A pack cut short behind the build's back reads short. That becomes a fault, and the whole
    // StoredPieces is returned empty.
    for (const StoredPieces::Span& span : stored.spans_) {
      // The pack ends early when something cut it behind the build's back.
      if (!readExactly(pack_.get(), stored.bytes_.get() + span.at,
                       static_cast<std::size_t>(span.length), span.offset,
                       "cannot read the piece pack"))
        throw CacheFault("cannot read the piece pack", EIO);
    }
  } catch (const std::exception& fault) {
    fail(fault.what());
    return StoredPieces{};
  }
  return stored;
}

// Copies only the pieces that `next` names into a new pack, checked against packedCrc and kept in
// offset order. `moved` maps each old offset to its new one, so records that share an offset are
// copied once.
void BuildStateStore::compact(BuildState& next) {
  const FileDescriptor old = std::move(pack_);
  const std::uint64_t oldEnd = packEnd_;
  startNewPack();
  // Pieces keep their order, so an archive's pieces stay together.
  std::vector<PieceMemory*> live;
  for (auto& [path, piece] : next.pieces) live.push_back(&piece);
  std::sort(live.begin(), live.end(),
            [](const PieceMemory* a, const PieceMemory* b) { return a->offset < b->offset; });
  std::unordered_map<std::uint64_t, std::uint64_t> moved;
  std::string bytes;
  std::vector<PieceMemory*> dropped;
  for (PieceMemory* piece : live) {
    auto [it, fresh] = moved.try_emplace(piece->offset, packEnd_);
    if (fresh) {
      bool whole = within(piece->offset, piece->length, oldEnd);
      if (whole) {
        bytes.resize(static_cast<std::size_t>(piece->length));
        whole = readExactly(old.get(), bytes.data(), bytes.size(), piece->offset,
                            "cannot read the piece pack");
      }
      if (!whole || crcOf(0, bytes) != piece->packedCrc) {
        // Damaged: not carried over, so it is made again when needed.
        moved.erase(it);
        dropped.push_back(piece);
        continue;
      }
      if (unwritten_.empty()) unwrittenAt_ = packEnd_;
      unwritten_ += bytes;
      packEnd_ += piece->length;
      if (unwritten_.size() >= (1 << 20)) writeUnwritten();
    }
    piece->offset = it->second;
  }
  // The last bytes must be in the new pack before the state that names it is written.
  writeUnwritten();
  if (!dropped.empty()) {
    RecordTable<PieceMemory> kept;
    for (auto& [path, piece] : next.pieces) {
      if (std::find(dropped.begin(), dropped.end(), &piece) == dropped.end()) kept.put(path, piece);
    }
    next.pieces = std::move(kept);
    next.pieces.seal();
  }
  for (auto& [name, system] : next.systems) {
    std::vector<std::uint64_t> kept;
    for (const std::uint64_t offset : system.archivePieces) {
      const auto it = moved.find(offset);
      if (it == moved.end()) {
        // An archive that refers to a piece that was dropped loses its whole list rather than
        // keeping a list with a gap.
        kept.clear();  // a piece is gone: the archive is made anew next time
        break;
      }
      kept.push_back(it->second);
    }
    system.archivePieces = std::move(kept);
  }
}

void BuildStateStore::save(BuildState next) {
  if (!usable_ || readOnly_) return;
  try {
    writeUnwritten();
    next.pieces.seal();
    std::uint64_t liveBytes = 0;
    for (const auto& [path, piece] : next.pieces) liveBytes += piece.length;
    // Compacts when the pack is more than twice its live bytes plus the slack. With 3 MiB live and
    // 4 MiB slack, that is past 10 MiB.
    if (packEnd_ > 2 * liveBytes + compactionSlack.load()) compact(next);
    next.target = target_;
    next.targetDevice = targetDevice_;
    next.targetInode = targetInode_;
    next.pack = packName_;
    next.packLength = packEnd_;
    // The state replaces the old one only at commit, so a failure before that leaves the previous
    // state whole.
    AtomicFile out(folder_ / kStateFileName);
    out.append(encodeBuildState(next));
    out.commit();
  } catch (const std::exception& error) {
    fail(error.what());
    return;
  }
  // Runs only after a successful commit, so a pack is removed only once a state that no longer
  // names it is in place.
  removeOldFiles();
}

void BuildStateStore::removeOldFiles() {
  // A pack left behind costs only room, as does the temporary file of a
  // save that was stopped: a later build removes them. Nobody else writes
  // here while the lock is held.
  try {
    for (const std::string& name : namesIn(folder_)) {
      // Removes every pack but the current one, and every name carrying a temporary tag. A fault
      // only gives the notice: the saved state still holds.
      if ((packNumber(name) != 0 && name != packName_) || temporaryTagOf(name))
        Leftovers::remove(folder_ / name);
    }
  } catch (const std::exception& fault) {
    say("kel: the build state of " + target_ + " keeps an old piece pack (" + fault.what() + ")");
  }
}

}  // namespace kel
