/*
 * Wraps readRegularFile so that a path that is not a regular file gives one console warning and
 * nullopt; its exceptions pass through.
 */
#include "input_file.h"

#include "base/console.h"
#include "base/file_io.h"

namespace kel {

std::optional<std::string> readInputFile(const std::filesystem::path& file) {
  std::optional<std::string> bytes = readRegularFile(file);
  if (!bytes) consoleLine("[builder][WARN] Skipping " + file.string() + ": not a regular file");
  return bytes;
}

}  // namespace kel
