// How the builder reads its input files: the base file, the legacy system
// file, index files, part files and resource files.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kel {

// An input file whose content the build cannot use, with the file's path for
// callers that must know which file failed (decode errors and file system
// errors carry theirs already).
class InputFileError : public std::runtime_error {
 public:
  InputFileError(std::filesystem::path file, const std::string& message)
      : std::runtime_error(message), file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// The bytes of `file` when it is a regular file (links followed). Anything
// else (a FIFO, a device, a socket, a folder) is never waited on or read: it
// counts as absent, nullopt, and the console gets one line
// "[builder][WARN] Skipping <path>: not a regular file". A file that is
// missing or cannot be read throws, naming the file. Safe on any thread.
std::optional<std::string> readInputFile(const std::filesystem::path& file);

}  // namespace kel
