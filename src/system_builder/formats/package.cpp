#include "package.h"

#include "base/file_io.h"
#include "gzip_stream.h"

namespace kel {

std::string gzipMember(std::string_view data) {
  if (data.size() <= GzipOptions{}.blockSize) return gzipMemberInThisThread(data);
  GzipStream gzip;
  gzip.write(data);
  return gzip.finish();
}

std::string kelPackageOf(const JsonValue& document) {
  return gzipMember(prettyJson(document));
}

void compressToKel(const std::filesystem::path& source, const std::filesystem::path& target) {
  // Read, decode and compress before touching the target, so a bad source
  // leaves an earlier package in place.
  const std::string text = readFileBytes(source);
  const std::string package = kelPackageOf(decodeJson(text, source.string()));
  writeFileAtomic(target, package);
}

}  // namespace kel
