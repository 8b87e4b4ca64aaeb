#include "base/file_io.h"

#include "base/atomic_file.h"
#include "base/file_descriptor.h"
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace kel {
namespace {

[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& file,
                                 int error) {
  throw std::filesystem::filesystem_error(what, file,
                                          std::error_code(error, std::generic_category()));
}

// Reads what is left of an open file. Its size when opened sizes the buffer;
// a file that grows meanwhile is read to its end.
std::string readOpenFile(int fd, const struct stat& info, const std::filesystem::path& file) {
  std::string bytes;
  bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
  std::size_t filled = 0;
  char spill[4096];  // checks for the end, or takes what a growing file added, without a copy
  for (;;) {
    bool full = filled == bytes.size();
    char* into = full ? spill : bytes.data() + filled;
    ssize_t n = currentFileSystem().read(fd, into, full ? sizeof spill : bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throwFileError("cannot read file", file, errno);
    }
    if (n == 0) break;
    if (full) {
      bytes.append(spill, static_cast<std::size_t>(n));
      filled = bytes.size();
    } else {
      filled += static_cast<std::size_t>(n);
    }
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

std::string readFileBytes(const std::filesystem::path& file) {
  FileDescriptor fd(currentFileSystem().open(AT_FDCWD, file.c_str(), O_RDONLY));
  if (fd.get() < 0) throwFileError("cannot open file", file, errno);
  struct stat info {};
  if (currentFileSystem().stat(fd.get(), "", info, AT_EMPTY_PATH) != 0)
    throwFileError("cannot read file", file, errno);
  if (S_ISDIR(info.st_mode)) throwFileError("cannot read file", file, EISDIR);
  return readOpenFile(fd.get(), info, file);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& file) {
  // Opening a FIFO for reading waits for a writer unless it is non-blocking.
  FileDescriptor fd(currentFileSystem().open(AT_FDCWD, file.c_str(), O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENXIO) return std::nullopt;  // a socket, or a device that is not there
    throwFileError("cannot open file", file, errno);
  }
  struct stat info {};
  if (currentFileSystem().stat(fd.get(), "", info, AT_EMPTY_PATH) != 0)
    throwFileError("cannot read file", file, errno);
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  // O_NONBLOCK means nothing to reads of a regular file: left as it is.
  return readOpenFile(fd.get(), info, file);
}

FileIdentity writeFileAtomic(const std::filesystem::path& file, std::string_view bytes,
                             std::string_view tag) {
  AtomicFile output(file, tag);
  output.append(bytes);
  return output.commit();
}

}  // namespace kel
