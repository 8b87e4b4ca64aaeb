// A file written whole before it gets its name, so that a reader (the HTTP
// server, a client, a later build) sees either the old file or the new one,
// never a torn one.
//
// On Linux the content goes into an unnamed file of the target's folder
// (O_TMPFILE) that is linked under its name once complete: a new file needs
// no temporary name and a killed writer leaves nothing behind. A file that
// already exists is replaced through a temporary name beside it
// (".kel-tmp." + name + "." + tag) and a rename. Elsewhere it is always a
// temporary file and a rename.
#pragma once

#include "base/file_descriptor.h"
#include "base/file_identity.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kel {

class AtomicFile {
 public:
  // Creates missing parent folders and opens the content's file.
  explicit AtomicFile(std::filesystem::path file);
  // Without commit() the content is dropped and `file` keeps what it had.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void append(std::string_view bytes);

  // Gives the content its name, replacing what was there. Returns the
  // identity the file has under its name.
  FileIdentity commit();

 private:
  // Opens the content's file in folder_; false with errno set when it cannot.
  bool open();

  std::filesystem::path file_;
  std::filesystem::path folder_;
  std::filesystem::path temporary_;  // empty while the content is unnamed
  FileDescriptor fd_;
  bool committed_ = false;
};

// Temporary files of AtomicFile are named ".kel-tmp." + name + "." + tag.
bool isTemporaryOutputName(std::string_view fileName);

}  // namespace kel
