/*
 * Implements the default FileSystem by passing each operation straight to its system call, and
 * keeps a per-thread pointer that currentFileSystem consults to choose between an installed
 * substitute and that default. UsingFileSystem swaps the pointer in for its lifetime and puts back
 * whatever was there before, so installs nest. makeFolders builds a path the way mkdir -p does,
 * one call at a time through the current file system, so a substitute sees and can fail each step.
 */
#include "base/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <utility>

namespace kel {
namespace {

// A function-local static, so the default instance is built on first use and shared by every
// thread that has nothing installed.
FileSystem& systemCalls() {
  static FileSystem calls;
  return calls;
}

// Null means no UsingFileSystem is active on this thread; every thread starts with null.
thread_local FileSystem* current = nullptr;

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

}  // namespace

int FileSystem::open(int folder, const char* path, int flags, mode_t mode) {
  // O_CLOEXEC is added to every open, whatever the caller passes, so no descriptor opened here
  // survives an exec.
  return ::openat(folder, path, flags | O_CLOEXEC, mode);
}

int FileSystem::stat(int folder, const char* path, struct ::stat& info, int flags) {
  return ::fstatat(folder, path, &info, flags);
}

ssize_t FileSystem::read(int fd, void* into, std::size_t size, off_t at) {
  // A negative `at` selects read, which advances the descriptor's position; pread leaves that
  // position untouched.
  return at < 0 ? ::read(fd, into, size) : ::pread(fd, into, size, at);
}

ssize_t FileSystem::write(int fd, const void* bytes, std::size_t size, off_t at) {
  return at < 0 ? ::write(fd, bytes, size) : ::pwrite(fd, bytes, size, at);
}

int FileSystem::names(int folder, std::vector<std::string>& into) {
  // A descriptor of its own, so the caller's position is left alone.
  const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return -1;
  // On success fdopendir takes over `own`, and closedir through the unique_ptr closes it.
  const std::unique_ptr<DIR, FolderCloser> listing(::fdopendir(own));
  // On failure `own` is still open and must be closed here; errno is saved first because close may
  // overwrite it.
  if (!listing) {
    const int error = errno;
    ::close(own);
    errno = error;
    return -1;
  }
  // readdir returns null both at the end and on error, so errno is zeroed before every call and
  // checked once the loop ends.
  errno = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    // Names are appended to whatever `into` already holds.
    if (name != "." && name != "..") into.emplace_back(name);
    errno = 0;
  }
  return errno == 0 ? 0 : -1;
}

int FileSystem::makeFolder(int folder, const char* path, mode_t mode) {
  return ::mkdirat(folder, path, mode);
}

int FileSystem::link(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  return ::linkat(fromFolder, from, toFolder, to, flags);
}

int FileSystem::rename(int fromFolder, const char* from, int toFolder, const char* to) {
  return ::renameat(fromFolder, from, toFolder, to);
}

int FileSystem::remove(int folder, const char* path, int flags) {
  return ::unlinkat(folder, path, flags);
}

int FileSystem::truncate(int fd, off_t size) {
  return ::ftruncate(fd, size);
}

int FileSystem::flush(int fd) {
  return ::fsync(fd);
}

int FileSystem::flushAll(int fd) {
  return ::syncfs(fd);
}

int FileSystem::lock(int fd, int operation) {
  return ::flock(fd, operation);
}

int FileSystem::pathOf(int fd, std::string& into) {
  // "/proc/self/fd/" plus any int in decimal fits well within 32 bytes.
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t length = ::readlink(link, path, sizeof path);
  if (length < 0) return -1;
  // readlink neither terminates nor reports truncation; a result that fills the whole buffer may
  // have been cut, so it is reported as too long.
  if (static_cast<std::size_t>(length) == sizeof path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  into.assign(path, static_cast<std::size_t>(length));
  return 0;
}

FileSystem& currentFileSystem() {
  return current != nullptr ? *current : systemCalls();
}

// Tries the folder itself first and climbs to the parent only on ENOENT, so an existing path costs
// one call. For a/b/c with only a present: a/b/c and a/b fail with ENOENT, a gives EEXIST and is a
// folder, then a/b and a/b/c are made.
int makeFolders(const std::filesystem::path& folder) {
  if (folder.empty()) return 0;
  if (currentFileSystem().makeFolder(AT_FDCWD, folder.c_str(), 0755) == 0) return 0;
  if (errno == EEXIST) {
    // EEXIST counts as success only when what exists is a folder; stat follows links, so a link to
    // a folder passes.
    struct ::stat info {};
    if (currentFileSystem().stat(AT_FDCWD, folder.c_str(), info) != 0) return -1;
    if (S_ISDIR(info.st_mode)) return 0;
    errno = ENOTDIR;
    return -1;
  }
  if (errno != ENOENT) return -1;
  const std::filesystem::path parent = folder.parent_path();
  if (parent == folder || makeFolders(parent) != 0) return -1;
  // EEXIST here means another thread or process made the folder since the first try; its type is
  // not checked again.
  if (currentFileSystem().makeFolder(AT_FDCWD, folder.c_str(), 0755) == 0 || errno == EEXIST)
    return 0;
  return -1;
}

// std::exchange keeps the pointer it replaces, so the destructor restores an outer install.
UsingFileSystem::UsingFileSystem(FileSystem& files) : previous_(std::exchange(current, &files)) {}

UsingFileSystem::~UsingFileSystem() {
  current = previous_;
}

}  // namespace kel
