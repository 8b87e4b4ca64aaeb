// The workbench's remembered folders, kept between runs in one small JSON file
// in the per-user application-support directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kel {

struct DevConfig {
  std::optional<std::string> inputFolder;   // last selected input folder (UTF-8 path)
  std::optional<std::string> outputFolder;  // last folder chosen for a release (UTF-8 path)

  // Reads the configuration file in `appSupportDir`. A missing file gives the
  // empty configuration; a file that cannot be read or decoded or is no
  // regular file gives the empty configuration too, after a console line, and
  // stays untouched until the next save. A regular file is read whatever its
  // size. Only a failure to look for the file at all is thrown.
  static DevConfig load(const std::filesystem::path& appSupportDir);

  // Writes both members ("inputFolder" first, null when unset) as compact
  // JSON. The write is atomic: a crash leaves the old file or the new one.
  void save(const std::filesystem::path& appSupportDir) const;

  // The compact JSON text that save writes.
  std::string toJsonText() const;

  // Decodes the configuration file's text; throws with a description when the
  // text is not an object whose two members are strings or null.
  static DevConfig fromJsonText(const std::string& text, const std::string& source);

  bool operator==(const DevConfig&) const = default;

 private:
  static std::filesystem::path _getConfigFile(const std::filesystem::path& appSupportDir);
};

}  // namespace kel
