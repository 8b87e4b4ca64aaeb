#include "base/mapped_file.h"

#include "base/file_system.h"

#include <sys/mman.h>

#include <cerrno>
#include <system_error>

namespace kel {

MappedFile::MappedFile(int fd, std::size_t size) : size_(size) {
  if (size_ == 0) return;
  // Populated at once: one call instead of a fault per page.
  const void* mapped = fileSystem().map(fd, size_);
  if (mapped == nullptr) throw std::system_error(errno, std::generic_category(), "mmap");
  data_ = static_cast<const char*>(mapped);
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace kel
