#include "folder_archive.h"

#include "file_io.h"
#include "package.h"
#include "tar_writer.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace kel {
namespace {

namespace fs = std::filesystem;

std::string utf8Of(const fs::path& path) {
  const std::u8string text = path.generic_u8string();
  return {text.begin(), text.end()};
}

// Entry names always use "/", whatever separator a name carries.
std::string withSlashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// All regular files below `folder`, links followed, before any is read.
std::vector<fs::path> listFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink), end;
       it != end; ++it) {
    if (!it->is_regular_file()) continue;
    // A temporary file of an interrupted write is never content.
    if (isTemporaryOutputName(utf8Of(it->path().filename()))) continue;
    files.push_back(it->path());
  }
  return files;
}

}  // namespace

std::string folderArchiveOf(const fs::path& folder, GzipOptions options) {
  const std::int64_t begun = std::time(nullptr);
  fs::path root = folder;
  while (root.has_relative_path() && root.filename().empty()) root = root.parent_path();  // "a/b/" is "a/b"
  const std::string folderName = utf8Of(root.filename());
  const std::vector<fs::path> files = listFiles(root);

  GzipStream gzip(options);
  TarWriter tar([&gzip](std::string_view bytes) { gzip.write(bytes); });
  tar.addEntry(withSlashes(folderName + "/"), {}, begun);
  for (const fs::path& file : files) {
    const std::string name = withSlashes(folderName + "/" + utf8Of(file.lexically_relative(root)));
    const std::string data = readFileBytes(file);
    tar.addEntry(name, data, std::time(nullptr));
  }
  tar.finish();
  return gzip.finish();
}

void compressFolderToKel(const fs::path& folder, const fs::path& target) {
  writeFileAtomic(target, folderArchiveOf(folder));
}

}  // namespace kel
