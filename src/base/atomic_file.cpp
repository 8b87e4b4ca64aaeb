#include "base/atomic_file.h"

#include "base/file_io.h"
#include "base/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <limits>
#include <string>
#include <system_error>

namespace kel {
namespace {

constexpr std::string_view kTemporaryPrefix = ".kel-tmp.";

static_assert(kLongestOutputFileName + kTemporaryPrefix.size() + 1 +
                      std::numeric_limits<int>::digits10 + 1 + 1 +
                      std::numeric_limits<unsigned long>::digits10 + 1 <=
                  NAME_MAX,
              "the temporary name of the longest output file must fit");

[[noreturn]] void throwWriteError(const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error("cannot write file", file,
                                          std::error_code(error, std::generic_category()));
}

// Unique within this process; the pid keeps two processes apart.
std::string temporaryTag() {
  static std::atomic<unsigned long> counter{0};
  static const std::string pid = std::to_string(::getpid());
  return pid + "-" + std::to_string(counter.fetch_add(1));
}

std::filesystem::path temporaryPathFor(const std::filesystem::path& folder,
                                       const std::filesystem::path& file) {
  return folder / (std::string(kTemporaryPrefix) + file.filename().string() + "." + temporaryTag());
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& file) {
  while (!bytes.empty()) {
    const ssize_t n = fileSystem().write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throwWriteError(file, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// An unnamed file gets its name through its /proc/self/fd link.
bool canNameUnnamedFiles() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace

AtomicFile::AtomicFile(std::filesystem::path file) : file_(std::move(file)) {
  const std::filesystem::path parent = file_.parent_path();
  folder_ = parent.empty() ? std::filesystem::path(".") : parent;
  // The folder is made only when the first try says it is missing: a build
  // writes thousands of files into folders that exist.
  if (open()) return;
  if (errno != ENOENT || parent.empty()) throwWriteError(file_, errno);
  if (makeFolders(parent) != 0) throwWriteError(file_, errno);
  if (!open()) throwWriteError(file_, errno);
}

bool AtomicFile::open() {
#ifdef O_TMPFILE
  if (canNameUnnamedFiles()) {
    fd_.reset(fileSystem().open(AT_FDCWD, folder_.c_str(), O_TMPFILE | O_WRONLY, 0644));
    if (fd_) return true;
    // Only a file system without unnamed files is worked around; any
    // other failure is the write's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
#endif
  temporary_ = temporaryPathFor(folder_, file_);
  fd_.reset(fileSystem().open(AT_FDCWD, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
  if (fd_) return true;
  temporary_.clear();
  return false;
}

AtomicFile::~AtomicFile() {
  if (!committed_ && !temporary_.empty()) fileSystem().remove(AT_FDCWD, temporary_.c_str());
}

void AtomicFile::append(std::string_view bytes) {
  writeAll(fd_.get(), bytes, file_);
}

FileIdentity AtomicFile::commit() {
  if (temporary_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (fileSystem().link(AT_FDCWD, self.c_str(), AT_FDCWD, file_.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      committed_ = true;
      return fileIdentityOf(fd_.get());
    }
    if (errno != EEXIST) throwWriteError(file_, errno);
    // Replacing a file: name the new one beside it, then rename it over.
    temporary_ = temporaryPathFor(folder_, file_);
    if (fileSystem().link(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(),
                          AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      temporary_.clear();
      throwWriteError(file_, error);
    }
  }
  if (fileSystem().rename(AT_FDCWD, temporary_.c_str(), AT_FDCWD, file_.c_str()) != 0)
    throwWriteError(file_, errno);
  committed_ = true;
  // Taken after the naming, which changes the file's change time.
  return fileIdentityOf(fd_.get());
}

bool isTemporaryOutputName(std::string_view fileName) {
  return fileName.substr(0, kTemporaryPrefix.size()) == kTemporaryPrefix;
}

}  // namespace kel
