// Makes a folder tree durable: every file and folder below it, itself
// included, on the disk, so that what a build reported as written survives a
// power cut.
#pragma once

#include <filesystem>

namespace kel {

// One flush of each file system the tree lies on: a flush per file would
// cost a journal commit each, a hundred times more on a large tree. Throws
// std::filesystem::filesystem_error naming what could not be opened, listed
// or flushed. Links are not followed.
void flushTree(const std::filesystem::path& folder);

}  // namespace kel
