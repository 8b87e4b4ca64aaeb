// A file written whole before it gets its name, so that a reader (the HTTP
// server, a client, a later build) sees either the old file or the new one,
// never a torn one.
//
// On Linux the content goes into an unnamed file of the target's folder
// (O_TMPFILE) that is linked under its name once complete: a new file needs
// no temporary name and a killed writer leaves nothing behind. A file that
// already exists is replaced through a temporary name beside it and a
// rename. Elsewhere it is always a temporary file and a rename.
//
// A temporary name is ".kel-tmp." + the writer's tag + "." + a count: it
// never holds the final name, so every name the file system can store can be
// written, and the tag tells whose a file left by a killed writer is. A build
// uses a random tag of its own and records it before it writes (see
// build/leftovers.h); other writers use the tag of their process.
#pragma once

#include "base/file_descriptor.h"
#include "base/file_identity.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

class AtomicFile {
 public:
  // Creates missing parent folders and opens the content's file. `tag`
  // names the writer in a temporary name (see temporaryTagOf); empty: the
  // tag of this process.
  explicit AtomicFile(std::filesystem::path file, std::string_view tag = {});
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
  std::filesystem::path temporaryPath() const;

  std::filesystem::path file_;
  std::filesystem::path folder_;
  std::string tag_;
  std::filesystem::path temporary_;  // empty while the content is unnamed
  FileDescriptor fd_;
  bool committed_ = false;
};

// A fresh random tag for temporary names: 16 lowercase hexadecimal digits.
std::string randomTemporaryTag();
// True for 16 lowercase hexadecimal digits, the form of every tag.
bool isTemporaryTag(std::string_view tag);

// The tag of a temporary name (".kel-tmp." + 16 lowercase hexadecimal
// digits + "." + decimal digits); nothing for any other name.
std::optional<std::string_view> temporaryTagOf(std::string_view fileName);

}  // namespace kel
