// The copy `kel new` makes: a folder and everything below it, into a folder
// that is new or empty, whole or not at all. Every operation goes through the
// FileSystem seam, so tests can fail any one of them.
#pragma once

#include <filesystem>

namespace kel::cli {

// Copies the folders and regular files below `from` (links followed, other
// kinds left out) into `to`, creating `to` and missing folders above it.
// A `to` that does not exist yet gets its content under a temporary name next
// to it and then its name, so it appears complete or not at all; an empty one
// is filled in place. Refuses a `to` that is not an empty folder. Throws
// std::runtime_error naming the path and the reason; `to` is then as it was.
void copyIntoNewFolder(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kel::cli
