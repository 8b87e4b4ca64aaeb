// A folder archive made the plain way: one tar stream of the whole folder,
// compressed as one gzip member. Builds make theirs from pieces kept between
// builds; this writer is the reference that their archives are held to, and
// the baseline the archive bench measures against.
#pragma once

#include "system_builder/formats/gzip_stream.h"

#include <filesystem>
#include <string>

namespace kel {

// The gzip member of a tar archive of `folder`: first the folder entry
// ("<name>/", no data), then every regular file below it (links followed, in
// listing order) named by its path from the folder's parent. Files are read
// one at a time and streamed into the compressor. Temporary files of
// interrupted writes are left out.
std::string folderArchiveOf(const std::filesystem::path& folder, GzipOptions options = {});

// Archives every file below `folder` (recursive, links followed, listing
// order) into a gzip-compressed tar archive written to `target`.
void compressFolderToKel(const std::filesystem::path& folder, const std::filesystem::path& target);

}  // namespace kel
