// A temporary folder for one test, removed at the end, with a helper to lay
// out small file trees.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace kel::test {

// Owns one folder under the system temp directory from construction to destruction; copying is
// deleted so that just one object removes it.
class TempTree {
 public:
  TempTree() {
    std::random_device random;
    // Two random_device draws joined by a dash make the folder name, so tests running side by side
    // are unlikely to pick the same one.
    root_ = std::filesystem::temp_directory_path() /
            ("kel-test-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(root_);
  }
  ~TempTree() {
    // The error_code overload of remove_all reports failure here instead of throwing, so cleanup
    // never throws out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Only builds the path and creates nothing, e.g. tree / "a.gzip" gives root/a.gzip.
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return root_ / relative;
  }

  // Writes `content` to root/relative, creating folders on the way.
  std::filesystem::path write(std::string_view relative, std::string_view content) const {
    std::filesystem::path file = root_ / relative;
    std::filesystem::create_directories(file.parent_path());
    // The stream is a temporary, so it is closed and flushed at the end of this statement, before
    // the path is returned.
    std::ofstream(file, std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
  }

  std::filesystem::path mkdir(std::string_view relative) const {
    std::filesystem::path folder = root_ / relative;
    std::filesystem::create_directories(folder);
    return folder;
  }

  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path root_;
};

}  // namespace kel::test
