// File helpers of the builder. Every output file is written whole to a
// temporary file in its folder and renamed over the target, so a reader (the
// HTTP server, a client) sees either the old or the new file, never a torn one.
#pragma once

#include "base/atomic_file.h"
#include "base/file_identity.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace kel {

// Reads a whole file. Errors name the file.
std::string readFileBytes(const std::filesystem::path& file);

// Creates missing parent folders and writes `bytes` as the whole new content
// of `file` through an AtomicFile. On failure `file` keeps its old content and
// no temporary file is left. Returns the identity of the file as written.
FileIdentity writeFileAtomic(const std::filesystem::path& file, std::string_view bytes);

// Removes temporary files left in `folder` (not recursive) by an interrupted
// write. Missing folders are fine.
void removeTemporaryOutputs(const std::filesystem::path& folder);

}  // namespace kel
