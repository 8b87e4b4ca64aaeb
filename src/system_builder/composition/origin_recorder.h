// What `kel explain` composes with: a recorder that decodes every file with
// the position of each value and names every file and folder that gives the
// document a value, relative to the system source folder.
#pragma once

#include "base/json.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "value_origins.h"

namespace kel {

class OriginRecorder {
 public:
  using Origins = ValueOrigins;

  explicit OriginRecorder(const std::filesystem::path& systemSourceFolder);

  // decodeJson of `text`, the same value and the same errors, with `origins`
  // telling where each value of it was written.
  JsonValue decode(std::string_view text, const std::filesystem::path& file, ValueOrigins& origins);
  // Origins without a token: a value made for a folder, or given by a file
  // that was not read.
  void folder(const std::filesystem::path& folder, ValueOrigins& origins);
  void file(const std::filesystem::path& file, ValueOrigins& origins);

  // Files ("system/stats/physical.json") and folders ("system/rules/"), with
  // "/" separators, indexed by SourcePosition::source.
  std::vector<std::string> takeSources() && { return std::move(sources_); }

 private:
  std::uint32_t addSource(const std::filesystem::path& path, std::string_view ending);

  std::filesystem::path root_;
  std::vector<std::string> sources_;
};

}  // namespace kel
