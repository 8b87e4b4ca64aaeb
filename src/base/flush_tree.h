// Makes a folder tree durable: every regular file below it and every folder,
// itself included, flushed to the disk, so that what a build reported as
// written survives a power cut.
#pragma once

#include <filesystem>

namespace kel {

// Throws std::filesystem::filesystem_error naming what could not be opened,
// listed or flushed. Links are not followed.
void flushTree(const std::filesystem::path& folder);

}  // namespace kel
