// What a tree looks like on disk, to tell that something left it untouched.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace kel::test {

// Every file and folder below `root` with its size and modification time;
// empty when there is no `root`.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  if (!fs::exists(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto time = fs::last_write_time(entry.path()).time_since_epoch().count();
    const auto size = entry.is_regular_file() ? entry.file_size() : 0;
    entries[entry.path().lexically_relative(root).string()] =
        std::to_string(size) + " " + std::to_string(time);
  }
  return entries;
}

}  // namespace kel::test
