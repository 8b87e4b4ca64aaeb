// Every operation the builder does on disk, behind one narrow interface: the
// build's reads of its inputs, its writes into the target folder and its
// state in the cache. The product uses the system calls themselves; tests put
// a wrapper in their place that fails, or ends the process at, any one
// operation, to prove that no fault leaves a torn output or a state that lies.
//
// Each operation mirrors one system call and reports the same way: -1 with
// errno set. Closing a descriptor is not an operation here: releasing changes
// nothing on disk.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace kel {

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // openat(2).
  [[nodiscard]] virtual int open(int folder, const char* path, int flags, mode_t mode = 0);
  // fstatat(2); an empty path with AT_EMPTY_PATH looks at `folder` itself.
  [[nodiscard]] virtual int stat(int folder, const char* path, struct ::stat& info, int flags = 0);
  // read(2), or pread(2) when `at` is not negative.
  [[nodiscard]] virtual ssize_t read(int fd, void* into, std::size_t size, off_t at = -1);
  // write(2), or pwrite(2) when `at` is not negative.
  [[nodiscard]] virtual ssize_t write(int fd, const void* bytes, std::size_t size, off_t at = -1);
  // Every name of an open folder but "." and "..", in the order the file
  // system returns them. The descriptor is not moved or closed.
  [[nodiscard]] virtual int names(int folder, std::vector<std::string>& into);
  // mkdirat(2).
  [[nodiscard]] virtual int makeFolder(int folder, const char* path, mode_t mode);
  // linkat(2).
  [[nodiscard]] virtual int link(int fromFolder, const char* from, int toFolder, const char* to,
                                 int flags);
  // renameat(2).
  [[nodiscard]] virtual int rename(int fromFolder, const char* from, int toFolder, const char* to);
  // unlinkat(2).
  [[nodiscard]] virtual int remove(int folder, const char* path, int flags = 0);
  // ftruncate(2).
  [[nodiscard]] virtual int truncate(int fd, off_t size);
  // fsync(2).
  [[nodiscard]] virtual int flush(int fd);
  // syncfs(2): everything of the file system that holds `fd`.
  [[nodiscard]] virtual int flushAll(int fd);
  // flock(2).
  [[nodiscard]] virtual int lock(int fd, int operation);
  // The absolute path, links resolved, of what an open descriptor names.
  [[nodiscard]] virtual int pathOf(int fd, std::string& into);
};

// The file system the calling thread's operations go through: the one a
// UsingFileSystem installed on it, or else the system calls themselves.
FileSystem& currentFileSystem();

// Makes `folder` and every missing folder above it, as mkdir -p does: 0, or
// -1 with errno set.
[[nodiscard]] int makeFolders(const std::filesystem::path& folder);

// Makes `files` the calling thread's file system while it lives. Work the
// thread submits to a work pool, or hands on with withThreadContext, uses it
// too; it must outlive that work.
class UsingFileSystem {
 public:
  explicit UsingFileSystem(FileSystem& files);
  ~UsingFileSystem();
  UsingFileSystem(const UsingFileSystem&) = delete;
  UsingFileSystem& operator=(const UsingFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

}  // namespace kel
