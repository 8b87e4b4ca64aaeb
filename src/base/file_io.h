// Reading input files and writing output files whole. Every output file is
// written through an AtomicFile, so a reader (the HTTP server, a client) sees
// either the old or the new file, never a torn one.
#pragma once

#include "base/atomic_file.h"
#include "base/file_identity.h"

#include <climits>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

// Reads a whole file. Errors name the file.
std::string readFileBytes(const std::filesystem::path& file);

// Reads a whole regular file, links followed, and never waits on anything
// else: the file is opened without blocking and its type is checked on the
// open descriptor, so a FIFO, a device (a link to /dev/zero), a socket or a
// folder is not read, whatever the path named when it was listed. nullopt for
// those. Other errors (a missing or unreadable file) throw and name the file.
std::optional<std::string> readRegularFile(const std::filesystem::path& file);

// The longest file name writeFileAtomic can write where names hold NAME_MAX
// bytes: its temporary names never hold the final name, so all of it.
constexpr std::size_t kLongestOutputFileName = NAME_MAX;

// Creates missing parent folders and writes `bytes` as the whole new content
// of `file` through an AtomicFile whose temporary names carry `tag` (empty:
// the process's). On failure `file` keeps its old content and no temporary
// file is left. Returns the identity of the file as written.
FileIdentity writeFileAtomic(const std::filesystem::path& file, std::string_view bytes,
                             std::string_view tag = {});

}  // namespace kel
