/*
 * Keeps the build state of one target folder in a per-target cache folder, and the pack file that
 * holds archive pieces. The constructor finds that folder and takes an exclusive flock on its lock
 * file. load() must come next: it reads and checks the saved state, trims or replaces the pack,
 * and removes pack files that no state points to. After that, append() buffers piece bytes in
 * unwritten_ and moves packEnd_ forward. pack() and flush() write the buffer out. save() may
 * compact the pack into a new one before it writes the state atomically.
 */
#include "build_state_store.h"

#include "base/content_hash.h"
#include "base/file_io.h"
#include "base/mapped_file.h"
#include "base/path_text.h"
#include "build.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

namespace kel {
namespace fs = std::filesystem;
namespace {

// Pack files are named "pack-" plus a decimal number; the state file records which one is current.
constexpr char kStateFile[] = "state";
constexpr char kLockFile[] = "lock";
constexpr std::string_view kPackPrefix = "pack-";

// Reads errno, so it must be called straight after the failing call.
[[noreturn]] void throwStateError(const std::string& what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Sixteen zero-padded lowercase hex digits: 255 gives "00000000000000ff".
std::string hexOf(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// "pack-7" gives 7. A name without the prefix, or with no digits after it, gives 0, so 0 means
// "not a pack" and numbering starts at 1.
std::uint64_t packNumber(std::string_view name) {
  if (name.substr(0, kPackPrefix.size()) != kPackPrefix) return 0;
  return std::strtoull(std::string(name.substr(kPackPrefix.size())).c_str(), nullptr, 10);
}

// Loops because copy_file_range may copy less than asked, and retries on EINTR. A zero return
// means the source ended early, which throws EIO. Returns `length` so the caller can add it to
// packEnd_.
std::uint64_t copyPiece(int from, int to, std::uint64_t offset, std::uint64_t length,
                        std::uint64_t at) {
  auto source = static_cast<off_t>(offset);
  auto target = static_cast<off_t>(at);
  std::uint64_t left = length;
  while (left > 0) {
    const ssize_t n = ::copy_file_range(from, &source, to, &target, left, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "pack copy");
    left -= static_cast<std::uint64_t>(n);
  }
  return length;
}

}  // namespace

// Takes XDG_CACHE_HOME only when it is absolute. Otherwise it uses HOME, or the password entry's
// home folder when HOME is missing or relative.
fs::path BuildStateStore::defaultRoot() {
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/')
    return fs::path(cache) / "kel";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] != '/')
    throw std::runtime_error("no cache folder: neither XDG_CACHE_HOME nor HOME is set");
  return fs::path(home) / ".cache" / "kel";
}

BuildStateStore::BuildStateStore(const fs::path& target, const fs::path& stateRoot,
                                 const Notice& notice, std::stop_token stop)
    : notice_(notice) {
  // The target exists by now (the build makes it first), so its canonical
  // path names it whatever way the caller spelled it.
  target_ = utf8Path(fs::canonical(target));
  // Each target gets its own subfolder, named by the hex hash of its canonical path.
  folder_ = (stateRoot.empty() ? defaultRoot() : stateRoot) / hexOf(contentHash(target_));
  fs::create_directories(folder_);

  const fs::path lockFile = folder_ / kLockFile;
  // The flock lives on this descriptor, so the lock holds as long as lock_ stays open.
  lock_.reset(::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock_) throwStateError("cannot open the build state lock", lockFile);
  // A non-blocking first try, so the waiting notice is shown only when another build really holds
  // the lock.
  if (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) throwStateError("cannot lock the build state", lockFile);
    notice("kel: another build into " + target_ + " is running; waiting for it to finish");
    // Polled, so that a stop request ends the wait at once.
    while (::flock(lock_.get(), LOCK_EX | LOCK_NB) != 0) {
      // EINTR just means another try; between tries the loop sleeps 20 ms.
      if (errno != EWOULDBLOCK && errno != EINTR)
        throwStateError("cannot lock the build state", lockFile);
      if (stop.stop_requested()) throw BuildCancelled();
      ::usleep(20'000);
    }
  }
}

// Whatever it reads, previous_ ends up holding this target, and packName_/packEnd_ name a pack
// that is ready for appends.
void BuildStateStore::load(bool readPrevious) {
  std::optional<BuildState> loaded;
  std::string problem;
  const fs::path stateFile = folder_ / kStateFile;
  // A missing state file is no problem, so it gives no notice.
  if (readPrevious && fs::exists(stateFile)) {
    try {
      // decodeBuildState returns nullopt for bytes it rejects; exceptions from mapping or decoding
      // land in the catch.
      loaded = decodeBuildState(MappedFile(stateFile).bytes());
      if (!loaded) problem = "torn, damaged or of another version";
    } catch (const std::exception& error) {
      problem = error.what();
    }
  }
  // A state that names a different canonical target is thrown away rather than trusted.
  if (loaded && loaded->target != target_) {
    loaded.reset();
    problem = "it belongs to another folder";
  }
  if (loaded && !loaded->pack.empty()) {
    pack_.reset(::open((folder_ / loaded->pack).c_str(), O_RDWR | O_CLOEXEC));
    struct stat info {};
    // A pack shorter than packLength has lost recorded pieces. archivePieces hold pack offsets, so
    // they are cleared along with the pieces.
    if (!pack_ || ::fstat(pack_.get(), &info) != 0 ||
        static_cast<std::uint64_t>(info.st_size) < loaded->packLength) {
      // Without its pieces the rest of the state still holds.
      loaded->pieces.clear();
      for (auto& [name, system] : loaded->systems) system.archivePieces.clear();
      pack_.reset();
    }
  }
  if (!problem.empty()) {
    notice_("kel: the build state of " + target_ + " cannot be used (" + problem +
            "); building everything");
  }
  // When nothing was loaded, previous_ stays default-constructed, apart from its target.
  if (loaded) previous_ = std::move(*loaded);
  previous_.target = target_;

  // Cutting at packLength drops bytes that no saved state vouches for; appends then continue from
  // there.
  if (pack_) {
    // Pieces past packLength come from a build that did not finish.
    if (::ftruncate(pack_.get(), static_cast<off_t>(previous_.packLength)) != 0)
      throwStateError("cannot trim the piece pack", folder_ / previous_.pack);
    packName_ = previous_.pack;
    packEnd_ = previous_.packLength;
  } else {
    previous_.pieces.clear();
    previous_.pack.clear();
    previous_.packLength = 0;
    // The new pack is numbered after the one the state named: a failed "pack-3" gives "pack-4".
    // With no state, packNumber("") is 0, which gives "pack-1".
    startNewPack(packNumber(loaded ? loaded->pack : "") + 1);
  }
  // Packs that no state points to: left by a build killed while compacting.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    const std::string name = fileNameOf(entry.path());
    // Every pack-numbered file except the current one is deleted, and "pack-0" is never touched
    // because it counts as not a pack.
    if (packNumber(name) != 0 && name != packName_) fs::remove(entry.path());
  }
}

BuildStateStore::~BuildStateStore() = default;

void BuildStateStore::startNewPack(std::uint64_t number) {
  packName_ = std::string(kPackPrefix) + std::to_string(number);
  const fs::path file = folder_ / packName_;
  // O_TRUNC empties any leftover file that has the same name.
  pack_.reset(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!pack_) throwStateError("cannot create the piece pack", file);
  packEnd_ = 0;
}

// The returned offset is packEnd_ before the bytes, even though they may still sit in memory.
// unwrittenAt_ is set only when the buffer is empty, so the buffer always covers the range
// [unwrittenAt_, packEnd_). Once the buffer reaches 1 MiB it is flushed.
PieceMemory BuildStateStore::append(const ArchivePiece& piece, const FileIdentity& file) {
  PieceMemory stored;
  stored.file = file;
  stored.offset = packEnd_;
  stored.length = piece.deflated.size();
  stored.crc = piece.crc;
  stored.tarLength = piece.tarLength;
  if (unwritten_.empty()) unwrittenAt_ = packEnd_;
  unwritten_ += piece.deflated;
  packEnd_ += stored.length;
  constexpr std::size_t kWriteSize = 1 << 20;
  if (unwritten_.size() >= kWriteSize) flush();
  return stored;
}

void BuildStateStore::flush() {
  std::string_view bytes = unwritten_;
  auto at = static_cast<off_t>(unwrittenAt_);
  while (!bytes.empty()) {
    // pwrite at an explicit offset, with partial writes looped, so the descriptor's file position
    // does not matter.
    const ssize_t n = ::pwrite(pack_.get(), bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throwStateError("cannot write the piece pack", folder_ / packName_);
    bytes.remove_prefix(static_cast<std::size_t>(n));
    at += n;
  }
  // unwrittenAt_ is left as it is; the next append() sets it again because the buffer is now
  // empty.
  unwritten_.clear();
}

int BuildStateStore::pack() {
  // Readers of the descriptor must see every appended piece, so the buffer goes out first.
  flush();
  return pack_.get();
}

// Copies only the pieces that `next` points to into a new pack numbered one higher, then rewrites
// their offsets. `old` keeps the old pack open until the function returns.
void BuildStateStore::compact(BuildState& next) {
  flush();
  const std::string oldName = packName_;
  FileDescriptor old = std::move(pack_);
  startNewPack(packNumber(oldName) + 1);
  // Pieces keep their order, so an archive's pieces stay together.
  std::vector<PieceMemory*> live;
  for (auto& [path, piece] : next.pieces) live.push_back(&piece);
  std::sort(live.begin(), live.end(),
            [](const PieceMemory* a, const PieceMemory* b) { return a->offset < b->offset; });
  // Maps each old offset to its new one, so pieces that share an offset are copied only once. For
  // example, pieces at 0 (length 10) and 50 (length 5) move to 0 and 10.
  std::unordered_map<std::uint64_t, std::uint64_t> moved;
  for (PieceMemory* piece : live) {
    auto [it, fresh] = moved.try_emplace(piece->offset, packEnd_);
    if (fresh)
      packEnd_ += copyPiece(old.get(), pack_.get(), piece->offset, piece->length, packEnd_);
    piece->offset = it->second;
  }
  for (auto& [name, system] : next.systems) {
    std::vector<std::uint64_t> kept;
    for (const std::uint64_t offset : system.archivePieces) {
      const auto it = moved.find(offset);
      // Every archivePieces offset must be found in `moved`; one missing offset empties the whole
      // list.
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
  flush();
  // Sealed before the sizes of the live pieces are summed.
  next.pieces.seal();
  std::uint64_t liveBytes = 0;
  for (const auto& [path, piece] : next.pieces) liveBytes += piece.length;
  const std::string before = packName_;
  constexpr std::uint64_t kSlack = 4 << 20;
  // Compacts when the pack exceeds twice the live bytes plus 4 MiB. With 10 MiB live, that is past
  // 24 MiB.
  if (packEnd_ > 2 * liveBytes + kSlack) compact(next);
  next.target = target_;
  next.pack = packName_;
  next.packLength = packEnd_;
  // The state is written before the old pack is removed. If the build dies in between, load()
  // deletes the stray pack.
  writeFileAtomic(folder_ / kStateFile, encodeBuildState(next));
  // Runs only when compaction switched to a new pack.
  if (before != packName_) fs::remove(folder_ / before);
}

}  // namespace kel
