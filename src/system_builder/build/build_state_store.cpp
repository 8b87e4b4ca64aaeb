/*
 * Keeps a target folder's build state in a folder of its own under the cache root. That folder
 * holds a state file of records, replaced atomically, and numbered pack files of deflated archive
 * pieces that are appended to. load makes the folder and notes the highest pack number present,
 * then reads and checks the state and opens its pack trimmed to the vouched length, or starts a
 * new pack. append and readPiece then move pieces through a write buffer and a mapping, and save
 * may compact the pack before it commits the state and removes other packs. Any fault goes through
 * fail, which gives the one notice and leaves the store unusable, so later calls do nothing.
 */
#include "build_state_store.h"

#include "base/atomic_file.h"
#include "base/content_hash.h"
#include "base/file_system.h"
#include "base/mapped_file.h"
#include "base/path_text.h"
#include "base/user_folders.h"
#include "system_builder/formats/deflater.h"
#include "target_lock.h"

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

constexpr char kStateFile[] = "state";
constexpr std::string_view kPackPrefix = "pack-";
// One value for every store in the process: setCompactionSlack stores it and save loads it.
std::atomic<std::uint64_t> compactionSlack{4 << 20};

// A fault of the cache, carried to the one place that reports it.
struct CacheFault : std::runtime_error {
  // The message is `what` followed by the system text for `error`, for example "cannot open the
  // state: No such file or directory".
  CacheFault(const std::string& what, int error)
      : std::runtime_error(what + ": " + std::strerror(error)) {}
};

// Sixteen lowercase hex digits, zero-padded, so every target folder name has the same length; the
// seventeenth char holds the terminator.
std::string hexOf(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The number of a pack's file name; 0 for any other name.
std::uint64_t packNumber(std::string_view name) {
  // A bare "pack-" also gives 0, so 0 always means "not a pack"; startNewPack pre-increments, so
  // no pack is ever numbered 0.
  if (name.substr(0, kPackPrefix.size()) != kPackPrefix || name.size() == kPackPrefix.size())
    return 0;
  std::uint64_t number = 0;
  for (const char c : name.substr(kPackPrefix.size())) {
    // The bound is checked before the multiply, so the number never wraps. Any non-digit, or a
    // value that would exceed UINT64_MAX, makes the name not a pack; "pack-12" goes 1, then 12.
    if (c < '0' || c > '9' || number > (UINT64_MAX - 9) / 10) return 0;
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return number;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  FileSystem& files = fileSystem();
  // A folder that cannot be opened or listed is a cache fault, never an empty list.
  const FileDescriptor fd(files.open(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY));
  std::vector<std::string> names;
  if (!fd || files.names(fd.get(), names) != 0)
    throw CacheFault("cannot list the state folder", errno);
  return names;
}

// Uses positional reads until `size` bytes arrive. EINTR retries, an error throws with errno, and
// end of file before `size` throws with EIO, so the caller never gets partial data.
void readExactly(int fd, char* into, std::size_t size, std::uint64_t at, const char* what) {
  while (size > 0) {
    const ssize_t n = fileSystem().read(fd, into, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CacheFault(what, n < 0 ? errno : EIO);
    into += n;
    size -= static_cast<std::size_t>(n);
    at += static_cast<std::uint64_t>(n);
  }
}

}  // namespace

fs::path BuildStateStore::defaultRoot() {
  const std::optional<fs::path> cache = xdgBaseFolder("XDG_CACHE_HOME", ".cache");
  if (!cache) throw std::runtime_error("no cache folder: neither XDG_CACHE_HOME nor HOME is set");
  return *cache / "kel";
}

BuildStateStore::BuildStateStore(const TargetLock& lock, const fs::path& stateRoot,
                                 const Notice& notice)
    : notice_(notice),
      target_(lock.canonicalPath()),
      targetDevice_(lock.device()),
      targetInode_(lock.inode()) {
  try {
    // The folder name is a hash of the canonical path, so each target has its own folder under the
    // root. A failure here, such as no cache root, is turned into fail rather than passed to the
    // caller.
    folder_ = (stateRoot.empty() ? defaultRoot() : stateRoot) / hexOf(contentHash(target_));
  } catch (const std::exception& error) {
    fail(error.what());
  }
}

BuildStateStore::~BuildStateStore() = default;

void BuildStateStore::setCompactionSlack(std::uint64_t bytes) {
  compactionSlack.store(bytes);
}

void BuildStateStore::fail(const std::string& what) {
  // Only the first fault clears the store and speaks; later calls return at once.
  if (!usable_) return;
  usable_ = false;
  say("kel: no build state can be kept for " + target_ + " (" + what +
      "); the next build checks everything again");
  // Dropping the mapping, the descriptor and the buffered bytes leaves nothing to write; append,
  // readPiece and save check usable_ before touching them.
  mappedPack_.reset();
  pack_.reset();
  unwritten_.clear();
}

void BuildStateStore::say(const std::string& line) {
  // One line a build: the first says what the author needs to know.
  if (said_) return;
  // Every line after the first is dropped, whether it comes from fail, load or removeOldPacks.
  said_ = true;
  notice_(line);
}

// Returns a state only when the file is regular, its header length equals its size, it decodes,
// and it names this target's path, device and inode. Otherwise `problem` gets the reason. Errors
// other than a missing file throw.
std::optional<BuildState> BuildStateStore::readState(bool quietWhenMissing, std::string& problem) {
  FileSystem& files = fileSystem();
  const fs::path file = folder_ / kStateFile;
  // Not blocking: a FIFO in its place must not hold the build (and the lock).
  const FileDescriptor fd(files.open(AT_FDCWD, file.c_str(), O_RDONLY | O_NONBLOCK));
  if (!fd) {
    if (errno != ENOENT) throw CacheFault("cannot open the state", errno);
    // A missing file is no fault; with quietWhenMissing, `problem` stays empty and load gives no
    // notice.
    if (!quietWhenMissing) problem = "there is none";
    return std::nullopt;
  }
  struct ::stat info {};
  // Stats the open descriptor itself (empty path with AT_EMPTY_PATH), so the file checked is the
  // file that was opened.
  if (files.stat(fd.get(), "", info, AT_EMPTY_PATH) != 0)
    throw CacheFault("cannot open the state", errno);
  if (!S_ISREG(info.st_mode)) {
    problem = "it is not a file";
    return std::nullopt;
  }
  // The header gives the length: anything else is refused before it is
  // mapped or hashed.
  const auto size = static_cast<std::uint64_t>(info.st_size);
  std::string header(kBuildStateHeaderSize, '\0');
  // A file shorter than the header cannot hold a length; reading it would meet end of file and
  // throw instead.
  if (size < header.size()) {
    problem = "torn, damaged or of another version";
    return std::nullopt;
  }
  readExactly(fd.get(), header.data(), header.size(), 0, "cannot read the state");
  const std::optional<std::uint64_t> length = buildStateLength(header);
  // The size must match exactly: a torn write leaves the file short, and extra bytes make it long.
  if (!length || *length != size) {
    problem = "torn, damaged or of another version";
    return std::nullopt;
  }
  const MappedFile mapping(fd.get(), static_cast<std::size_t>(size));
  std::optional<BuildState> state = decodeBuildState(mapping.bytes());
  if (!state) {
    problem = "torn, damaged or of another version";
  } else if (state->target != target_ || state->targetDevice != targetDevice_ ||
             state->targetInode != targetInode_) {
    problem = "it belongs to another folder";
    state.reset();
  }
  return state;
}

// Fills previous_ and opens a pack. Any throw inside resets previous_ to empty and fails the
// store, so the build goes on with no state.
void BuildStateStore::load(bool readPrevious, bool quietWhenMissing) {
  if (!usable_) return;
  std::string problem;
  try {
    if (makeFolders(folder_) != 0) throw CacheFault("cannot make the state folder", errno);
    // The scan runs before any pack is made, so startNewPack numbers above every pack present,
    // including ones no state names.
    for (const std::string& name : namesIn(folder_))
      highestPack_ = std::max(highestPack_, packNumber(name));
    std::optional<BuildState> loaded;
    if (readPrevious) loaded = readState(quietWhenMissing, problem);
    if (!problem.empty()) {
      say("kel: the build state of " + target_ + " cannot be used (" + problem +
          "); building everything");
    }
    if (loaded) previous_ = std::move(*loaded);
    // Even an empty previous_ gets this target's identity; its empty pack name makes openPack
    // start a fresh pack.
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

// For example, the state names pack-3 with packLength 1000. A 1200-byte file is trimmed to 1000
// and kept. A file of 800 bytes, a missing file or a file that is not regular loses its pieces,
// and a new pack is started.
void BuildStateStore::openPack(const BuildState& loaded) {
  FileSystem& files = fileSystem();
  if (!loaded.pack.empty()) {
    const fs::path file = folder_ / loaded.pack;
    pack_.reset(files.open(AT_FDCWD, file.c_str(), O_RDWR | O_NONBLOCK));
    // ENOENT and ENXIO are taken as a pack that is not there and fall through to a new pack; any
    // other error is a fault.
    if (!pack_ && errno != ENOENT && errno != ENXIO)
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
  // Without its pack the rest of the state still holds.
  previous_.pieces.clear();
  // Archives refer to pieces by pack offset, so their lists are emptied with the pieces; the other
  // records of previous_ stay.
  for (auto& [name, system] : previous_.systems) system.archivePieces.clear();
  previous_.pack.clear();
  previous_.packLength = 0;
  startNewPack();
}

void BuildStateStore::startNewPack() {
  // A mapping of the old pack must not serve reads of the new one.
  mappedPack_.reset();
  // Never a number that a state may still name: above every pack there is.
  for (;;) {
    packName_ = std::string(kPackPrefix) + std::to_string(++highestPack_);
    const fs::path file = folder_ / packName_;
    // O_EXCL refuses any existing name, so a clash with a pack made since the scan just moves on
    // to the next number.
    pack_.reset(fileSystem().open(AT_FDCWD, file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644));
    if (pack_) break;
    if (errno != EEXIST) throw CacheFault("cannot create the piece pack", errno);
  }
  packEnd_ = 0;
}

// Only buffers the piece: its offset is packEnd_ before the add. With packEnd_ at 5000 and 300
// deflated bytes, the offset is 5000 and packEnd_ becomes 5300. packedCrc covers the deflated
// bytes so readPiece can detect damage.
std::optional<PieceMemory> BuildStateStore::append(const ArchivePiece& piece,
                                                   const FileIdentity& file) {
  if (!usable_) return std::nullopt;
  PieceMemory stored;
  stored.file = file;
  stored.offset = packEnd_;
  stored.length = piece.deflated.size();
  stored.crc = piece.crc;
  stored.packedCrc = crcOf(0, piece.deflated);
  stored.tarLength = piece.tarLength;
  // The buffer always runs contiguously up to packEnd_, so its file position is set only when it
  // starts empty.
  if (unwritten_.empty()) unwrittenAt_ = packEnd_;
  unwritten_ += piece.deflated;
  packEnd_ += stored.length;
  constexpr std::size_t kWriteSize = 1 << 20;
  try {
    // A write fault fails the store, and the piece is not reported as stored.
    if (unwritten_.size() >= kWriteSize) writeUnwritten();
  } catch (const CacheFault& fault) {
    fail(fault.what());
    return std::nullopt;
  }
  return stored;
}

// Writes at unwrittenAt_, and a zero-byte write counts as ENOSPC. The buffer is cleared only once
// all of it is written, so a throw leaves it for fail to clear.
void BuildStateStore::writeUnwritten() {
  std::string_view bytes = unwritten_;
  auto at = static_cast<off_t>(unwrittenAt_);
  while (!bytes.empty()) {
    const ssize_t n = fileSystem().write(pack_.get(), bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CacheFault("cannot write the piece pack", n < 0 ? errno : ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  unwritten_.clear();
}

std::optional<std::string_view> BuildStateStore::readPiece(const PieceMemory& piece) {
  // Bytes past packEnd_ cannot belong to any piece of this pack.
  if (!usable_ || piece.offset + piece.length > packEnd_) return std::nullopt;
  const std::uint64_t end = piece.offset + piece.length;
  try {
    // The mapping is remade only when the piece ends past it. The buffer is flushed first, so the
    // new mapping of packEnd_ bytes covers every appended piece.
    if (mappedPack_ == nullptr || end > mappedPack_->bytes().size()) {
      mappedPack_.reset();
      if (!unwritten_.empty()) writeUnwritten();
      // Bytes past the end of a file are no memory to read: a pack cut
      // short behind the build's back is a fault, not a crash.
      struct ::stat info {};
      if (fileSystem().stat(pack_.get(), "", info, AT_EMPTY_PATH) != 0)
        throw CacheFault("cannot read the piece pack", errno);
      if (static_cast<std::uint64_t>(info.st_size) < packEnd_)
        throw CacheFault("cannot read the piece pack", EIO);
      mappedPack_ = std::make_unique<MappedFile>(pack_.get(), static_cast<std::size_t>(packEnd_));
    }
  } catch (const CacheFault& fault) {
    fail(fault.what());
    return std::nullopt;
  } catch (const std::system_error& error) {
    // Any other system_error in this block is reported with its error code, in the same form.
    fail(CacheFault("cannot read the piece pack", error.code().value()).what());
    return std::nullopt;
  }
  const std::string_view bytes = mappedPack_->bytes().substr(
      static_cast<std::size_t>(piece.offset), static_cast<std::size_t>(piece.length));
  // A checksum mismatch returns nothing but leaves the store usable; only that piece is made
  // again.
  if (crcOf(0, bytes) != piece.packedCrc) return std::nullopt;
  return bytes;
}

// Copies the pieces `next` still names into a new pack, in old offset order, and rewrites their
// offsets in place. `moved` maps old offsets to new ones. The old descriptor closes when this
// returns.
void BuildStateStore::compact(BuildState& next) {
  const FileDescriptor old = std::move(pack_);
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
    // Records that share an old offset share one copy: only the first reads and writes it, and the
    // rest take its new offset. For example, live pieces at 0 (100 bytes) and 900 (50 bytes) end
    // up at 0 and 100.
    auto [it, fresh] = moved.try_emplace(piece->offset, packEnd_);
    if (fresh) {
      bytes.resize(static_cast<std::size_t>(piece->length));
      readExactly(old.get(), bytes.data(), bytes.size(), piece->offset,
                  "cannot read the piece pack");
      if (crcOf(0, bytes) != piece->packedCrc) {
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
  writeUnwritten();
  if (!dropped.empty()) {
    RecordTable<PieceMemory> kept;
    for (auto& [path, piece] : next.pieces) {
      if (std::find(dropped.begin(), dropped.end(), &piece) == dropped.end()) kept.put(path, piece);
    }
    next.pieces = std::move(kept);
    // The table is rebuilt without the dropped records and sealed again, because save had sealed
    // it before compacting.
    next.pieces.seal();
  }
  for (auto& [name, system] : next.systems) {
    std::vector<std::uint64_t> kept;
    // An archive keeps its list only when every one of its offsets moved; one missing offset
    // empties the whole list.
    for (const std::uint64_t offset : system.archivePieces) {
      const auto it = moved.find(offset);
      if (it == moved.end()) {
        kept.clear();  // a piece is gone: the archive is made anew next time
        break;
      }
      kept.push_back(it->second);
    }
    system.archivePieces = std::move(kept);
  }
}

void BuildStateStore::save(BuildState next) {
  if (!usable_) return;
  try {
    // Flushing first puts the pack on disk at packEnd_ before the state claims that length.
    writeUnwritten();
    next.pieces.seal();
    std::uint64_t liveBytes = 0;
    for (const auto& [path, piece] : next.pieces) liveBytes += piece.length;
    // For example, with 10 MiB live and 4 MiB of slack, a save compacts once packEnd_ exceeds 24
    // MiB.
    if (packEnd_ > 2 * liveBytes + compactionSlack.load()) compact(next);
    next.target = target_;
    next.targetDevice = targetDevice_;
    next.targetInode = targetInode_;
    next.pack = packName_;
    next.packLength = packEnd_;
    AtomicFile out(folder_ / kStateFile);
    out.append(encodeBuildState(next));
    // The commit is the atomic switch. A fault before it fails the store and leaves the old state
    // file as it was.
    out.commit();
  } catch (const std::exception& error) {
    fail(error.what());
    return;
  }
  // Runs only after a successful commit, so the pack the committed state names is never removed.
  removeOldPacks();
}

void BuildStateStore::removeOldPacks() {
  // A pack left behind costs only room: a later build removes it.
  try {
    // Removes every pack-N file except the current pack. A fault stops the loop and is only
    // reported; the store stays usable.
    for (const std::string& name : namesIn(folder_)) {
      if (packNumber(name) != 0 && name != packName_ &&
          fileSystem().remove(AT_FDCWD, (folder_ / name).c_str()) != 0 && errno != ENOENT)
        throw CacheFault("cannot remove an old piece pack", errno);
    }
  } catch (const CacheFault& fault) {
    say("kel: the build state of " + target_ + " keeps an old piece pack (" + fault.what() + ")");
  }
}

}  // namespace kel
