#include "support/reference_folder_archive.h"

#include "base/file_io.h"
#include "base/folder_listing.h"
#include "base/path_text.h"
#include "system_builder/formats/tar_writer.h"

#include <algorithm>
#include <ctime>
#include <vector>

namespace kel {
namespace {

namespace fs = std::filesystem;

// Entry names always use "/", whatever separator a name carries.
std::string withSlashes(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

struct Listing {
  std::vector<fs::path> files;
  std::size_t tarSizeEstimate = 0;  // exact unless files change before they are read
};

// All regular files below `folder`, links followed, before any is read.
Listing listFiles(const fs::path& folder) {
  constexpr std::size_t kFolderEntryAndEndMarker = 512 + 1024;
  Listing listing{{}, kFolderEntryAndEndMarker};
  for (ListedEntry& file : listFilesBelow(folder)) {
    // Header, data rounded up to whole blocks, and room for a long name.
    listing.tarSizeEstimate += 512 + (file.identity.size + 511) / 512 * 512 + 1024;
    listing.files.push_back(file.path());
  }
  return listing;
}

}  // namespace

std::string folderArchiveOf(const fs::path& folder, GzipOptions options) {
  const std::int64_t begun = std::time(nullptr);
  const fs::path root = withoutTrailingSeparators(folder);
  const std::string folderName = utf8Path(root.filename());
  const Listing listing = listFiles(root);

  GzipStream gzip(options);
  gzip.reserveFor(listing.tarSizeEstimate);
  TarWriter tar([&gzip](std::string_view bytes) { gzip.write(bytes); });
  tar.addEntry(withSlashes(folderName + "/"), {}, begun);
  for (const fs::path& file : listing.files) {
    const std::string name =
        withSlashes(folderName + "/" + utf8Path(file.lexically_relative(root)));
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
