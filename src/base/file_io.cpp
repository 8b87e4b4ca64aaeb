#include "base/file_io.h"

#include "base/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace kel {
namespace {

constexpr std::string_view kTemporaryPrefix = ".kel-tmp.";

[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& file,
                                 int error) {
  throw std::filesystem::filesystem_error(what, file,
                                          std::error_code(error, std::generic_category()));
}

static_assert(kLongestOutputFileName + kTemporaryPrefix.size() + 1 +
                      std::numeric_limits<int>::digits10 + 1 + 1 +
                      std::numeric_limits<unsigned long>::digits10 + 1 <=
                  NAME_MAX,
              "the temporary name of the longest output file must fit");

// Unique within this process; the pid keeps two processes apart.
std::string temporaryTag() {
  static std::atomic<unsigned long> counter{0};
  static const std::string pid = std::to_string(::getpid());
  return pid + "-" + std::to_string(counter.fetch_add(1));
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
    ssize_t n = ::read(fd, into, full ? sizeof spill : bytes.size() - filled);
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
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throwFileError("cannot open file", file, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwFileError("cannot read file", file, errno);
  if (S_ISDIR(info.st_mode)) throwFileError("cannot read file", file, EISDIR);
  return readOpenFile(fd.get(), info, file);
}

std::optional<std::string> readRegularFile(const std::filesystem::path& file) {
  // Opening a FIFO for reading waits for a writer unless it is non-blocking.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENXIO) return std::nullopt;  // a socket, or a device that is not there
    throwFileError("cannot open file", file, errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwFileError("cannot read file", file, errno);
  if (!S_ISREG(info.st_mode)) return std::nullopt;
  // Reads of the regular file block as usual again.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    throwFileError("cannot read file", file, errno);
  return readOpenFile(fd.get(), info, file);
}

namespace {

// Writes all of `bytes`; returns 0 or the error number.
int writeAll(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

std::filesystem::path temporaryPathFor(const std::filesystem::path& folder,
                                       const std::filesystem::path& file) {
  return folder / (std::string(kTemporaryPrefix) + file.filename().string() + "." + temporaryTag());
}

// Renames `temporary` over `file`; removes `temporary` when that fails.
void moveIntoPlace(const std::filesystem::path& temporary, const std::filesystem::path& file) {
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    int error = errno;
    ::unlink(temporary.c_str());
    throwFileError("cannot write file", file, error);
  }
}

// Where the platform can, the content goes into an unnamed file of the folder
// that gets its name only once complete: a new file needs no temporary name
// and a killed build leaves nothing behind. False: not available here.
bool writeThroughUnnamedFile(const std::filesystem::path& folder, const std::filesystem::path& file,
                             std::string_view bytes) {
#ifdef O_TMPFILE
  FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (fd.get() < 0) return false;
  if (int error = writeAll(fd.get(), bytes)) throwFileError("cannot write file", file, error);
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
  if (errno != EEXIST) return false;
  // Replacing a file: name the new one beside it, then rename it over.
  const std::filesystem::path temporary = temporaryPathFor(folder, file);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return false;
  moveIntoPlace(temporary, file);
  return true;
#else
  (void)folder;
  (void)file;
  (void)bytes;
  return false;
#endif
}

}  // namespace

void writeFileAtomic(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path parent = file.parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  const std::filesystem::path folder = parent.empty() ? std::filesystem::path(".") : parent;
  if (writeThroughUnnamedFile(folder, file, bytes)) return;

  const std::filesystem::path temporary = temporaryPathFor(folder, file);
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) throwFileError("cannot write file", file, errno);
  int error = writeAll(fd.get(), bytes);
  if (::close(fd.release()) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throwFileError("cannot write file", file, error);
  }
  moveIntoPlace(temporary, file);
}

bool isTemporaryOutputName(std::string_view fileName) {
  return fileName.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix;
}

void removeTemporaryOutputs(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (isTemporaryOutputName(entry.path().filename().string())) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

}  // namespace kel
