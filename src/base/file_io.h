// File helpers of the builder. Every output file is written whole to a
// temporary file in its folder and renamed over the target, so a reader (the
// HTTP server, a client) sees either the old or the new file, never a torn one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kel {

// Reads a whole file. Errors name the file.
std::string readFileBytes(const std::filesystem::path& file);

// Creates missing parent folders, writes `bytes` to a temporary file beside
// `file` and renames it over `file`. On failure the temporary file is removed
// and `file` keeps its old content.
void writeFileAtomic(const std::filesystem::path& file, std::string_view bytes);

// Temporary files of writeFileAtomic are named ".kel-tmp." + name + "." + tag.
bool isTemporaryOutputName(std::string_view fileName);

// Removes temporary files left in `folder` (not recursive) by an interrupted
// write. Missing folders are fine.
void removeTemporaryOutputs(const std::filesystem::path& folder);

}  // namespace kel
