#include "base/mapped_file.h"

#include "base/file_descriptor.h"
#include "base/file_system.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace kel {
namespace {

[[noreturn]] void throwMapError(const std::filesystem::path& file, int error) {
  throw std::filesystem::filesystem_error("cannot read file", file,
                                          std::error_code(error, std::generic_category()));
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& file) {
  const FileDescriptor fd(fileSystem().open(AT_FDCWD, file.c_str(), O_RDONLY));
  if (!fd) throwMapError(file, errno);
  struct stat info {};
  if (fileSystem().stat(fd.get(), "", info, AT_EMPTY_PATH) != 0) throwMapError(file, errno);
  if (!S_ISREG(info.st_mode)) throwMapError(file, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  size_ = static_cast<std::size_t>(info.st_size);
  if (size_ == 0) return;
  // Populated at once: one call instead of a fault per page.
  const void* mapped = fileSystem().map(fd.get(), size_);
  if (mapped == nullptr) throwMapError(file, errno);
  data_ = static_cast<const char*>(mapped);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace kel
