#include "base/file_io.h"

#include "base/atomic_file.h"
#include "base/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

namespace kel {
namespace {

[[noreturn]] void throwFileError(const std::string& what, const std::filesystem::path& file,
                                 int error) {
  throw std::filesystem::filesystem_error(what, file,
                                          std::error_code(error, std::generic_category()));
}

}  // namespace

std::string readFileBytes(const std::filesystem::path& file) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throwFileError("cannot open file", file, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throwFileError("cannot read file", file, errno);
  if (S_ISDIR(info.st_mode)) throwFileError("cannot read file", file, EISDIR);
  std::string bytes;
  bytes.resize(info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0);
  std::size_t filled = 0;
  char spill[4096];  // checks for the end, or takes what a growing file added, without a copy
  for (;;) {
    bool full = filled == bytes.size();
    char* into = full ? spill : bytes.data() + filled;
    ssize_t n = ::read(fd.get(), into, full ? sizeof spill : bytes.size() - filled);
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

FileIdentity writeFileAtomic(const std::filesystem::path& file, std::string_view bytes) {
  AtomicFile output(file);
  output.append(bytes);
  return output.commit();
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
