// Paths as UTF-8 text. Paths travel through documents, logs, the screen and
// the configuration as UTF-8; these convert at the file-system boundary.
// On POSIX a path is bytes, so both directions keep every byte as it is.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kel {

std::string utf8Path(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(std::string_view text);

// "a/b/" and "a/b//" give "a/b"; a root stays a root.
std::filesystem::path withoutTrailingSeparators(std::filesystem::path path);

// The last component of a path as UTF-8, trailing separators ignored.
std::string fileNameOf(const std::filesystem::path& path);

}  // namespace kel
