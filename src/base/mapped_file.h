// A file read through the page cache instead of copied into memory of our
// own: for large files read once (a build state), where a copy costs more in
// fresh pages than the reading itself.
#pragma once

#include <cstddef>
#include <string_view>

namespace kel {

class MappedFile {
 public:
  // Maps the first `size` bytes of the open file `fd` read-only, populated
  // at once. Throws std::system_error when it cannot be mapped.
  MappedFile(int fd, std::size_t size);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // The file's bytes as they were when it was mapped, as long as nobody
  // writes into the file in place (files replaced by a rename are safe).
  std::string_view bytes() const { return {data_, size_}; }

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kel
