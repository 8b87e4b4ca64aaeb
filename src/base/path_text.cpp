/*
 * Converts between filesystem paths and UTF-8 strings by copying code units byte for byte, and
 * strips trailing separators before taking a final component.
 */
#include "base/path_text.h"

namespace kel {

std::string utf8Path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// "a/b/" has an empty filename, so its parent "a/b" is taken; "/" has no relative path and stays.
std::filesystem::path withoutTrailingSeparators(std::filesystem::path path) {
  while (path.has_relative_path() && path.filename().empty()) path = path.parent_path();
  return path;
}

std::string fileNameOf(const std::filesystem::path& path) {
  return utf8Path(withoutTrailingSeparators(path).filename());
}

}  // namespace kel
