// How the builder reads its input files: the base file, the legacy system
// file, index files, part files and resource files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kel {

// The bytes of `file` when it is a regular file (links followed). Anything
// else (a FIFO, a device, a socket, a folder) is never waited on or read: it
// counts as absent, nullopt, and the console gets one line
// "[builder][WARN] Skipping <path>: not a regular file". A file that is
// missing or cannot be read throws, naming the file. Safe on any thread.
std::optional<std::string> readInputFile(const std::filesystem::path& file);

}  // namespace kel
