#include "base/atomic_file.h"

#include "base/file_io.h"
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <string>
#include <system_error>

namespace kel {
namespace {

constexpr std::string_view kTemporaryPrefix = ".kel-tmp.";
constexpr std::size_t kTagDigits = 16;

[[noreturn]] void throwWriteError(const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error("cannot write file", file,
                                          std::error_code(error, std::generic_category()));
}

const std::string& processTag() {
  static const std::string tag = randomTemporaryTag();
  return tag;
}

void writeAll(int fd, std::string_view bytes, const std::filesystem::path& file) {
  while (!bytes.empty()) {
    const ssize_t n = currentFileSystem().write(fd, bytes.data(), bytes.size());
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

bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string randomTemporaryTag() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    std::random_device device;
    value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }
  std::string tag(kTagDigits, '0');
  for (std::size_t i = kTagDigits; i-- > 0; value >>= 4) tag[i] = "0123456789abcdef"[value & 15];
  return tag;
}

bool isTemporaryTag(std::string_view tag) {
  return tag.size() == kTagDigits && std::all_of(tag.begin(), tag.end(), isLowerHex);
}

std::optional<std::string_view> temporaryTagOf(std::string_view fileName) {
  if (!fileName.starts_with(kTemporaryPrefix)) return std::nullopt;
  fileName.remove_prefix(kTemporaryPrefix.size());
  if (fileName.size() < kTagDigits + 2 || fileName[kTagDigits] != '.') return std::nullopt;
  const std::string_view tag = fileName.substr(0, kTagDigits);
  const std::string_view count = fileName.substr(kTagDigits + 1);
  if (!isTemporaryTag(tag) ||
      !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return tag;
}

AtomicFile::AtomicFile(std::filesystem::path file, std::string_view tag)
    : file_(std::move(file)), tag_(tag.empty() ? processTag() : std::string(tag)) {
  const std::filesystem::path parent = file_.parent_path();
  folder_ = parent.empty() ? std::filesystem::path(".") : parent;
  // The folder is made only when the first try says it is missing: a build
  // writes thousands of files into folders that exist.
  if (open()) return;
  if (errno != ENOENT || parent.empty()) throwWriteError(file_, errno);
  if (makeFolders(parent) != 0) throwWriteError(file_, errno);
  if (!open()) throwWriteError(file_, errno);
}

std::filesystem::path AtomicFile::temporaryPath() const {
  // Unique within the process; the tag keeps writers apart.
  static std::atomic<unsigned long> counter{0};
  return folder_ /
         (std::string(kTemporaryPrefix) + tag_ + "." + std::to_string(counter.fetch_add(1)));
}

bool AtomicFile::open() {
#ifdef O_TMPFILE
  if (canNameUnnamedFiles()) {
    fd_.reset(currentFileSystem().open(AT_FDCWD, folder_.c_str(), O_TMPFILE | O_WRONLY, 0644));
    if (fd_) return true;
    // Only a file system without unnamed files is worked around; any
    // other failure is the write's.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
  }
#endif
  temporary_ = temporaryPath();
  fd_.reset(
      currentFileSystem().open(AT_FDCWD, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
  if (fd_) return true;
  temporary_.clear();
  return false;
}

AtomicFile::~AtomicFile() {
  // Best effort: a temporary file left behind is removed by the next build.
  if (!committed_ && !temporary_.empty())
    (void)currentFileSystem().remove(AT_FDCWD, temporary_.c_str());
}

void AtomicFile::append(std::string_view bytes) {
  writeAll(fd_.get(), bytes, file_);
}

FileIdentity AtomicFile::commit() {
  if (temporary_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (currentFileSystem().link(AT_FDCWD, self.c_str(), AT_FDCWD, file_.c_str(),
                                 AT_SYMLINK_FOLLOW) == 0) {
      committed_ = true;
      return fileIdentityOf(fd_.get());
    }
    if (errno != EEXIST) throwWriteError(file_, errno);
    // Replacing a file: name the new one beside it, then rename it over.
    temporary_ = temporaryPath();
    if (currentFileSystem().link(AT_FDCWD, self.c_str(), AT_FDCWD, temporary_.c_str(),
                                 AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      temporary_.clear();
      throwWriteError(file_, error);
    }
  }
  if (currentFileSystem().rename(AT_FDCWD, temporary_.c_str(), AT_FDCWD, file_.c_str()) != 0)
    throwWriteError(file_, errno);
  committed_ = true;
  // Taken after the naming, which changes the file's change time.
  return fileIdentityOf(fd_.get());
}

}  // namespace kel
