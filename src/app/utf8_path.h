// Paths travel through the screen, the configuration and the log as UTF-8
// text; these convert at the file-system boundary (lossless on every platform).
#pragma once

#include <filesystem>
#include <string>

namespace kel {

inline std::filesystem::path pathFromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kel
