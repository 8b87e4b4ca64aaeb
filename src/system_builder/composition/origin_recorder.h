// What `kel explain` composes with: a recorder that decodes every file with
// the position of each value and names every file and folder that gives the
// document a value, relative to the system source folder. The hooks are
// those of NoRecorder (compose_internal.h).
#pragma once

#include "base/json.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder_listing.h"
#include "base/json_repeated_keys.h"
#include "value_origins.h"

namespace kel {

class OriginRecorder {
 public:
  using Origins = ValueOrigins;
  using Place = SourcePosition;

  explicit OriginRecorder(const std::filesystem::path& systemSourceFolder);

  // decodeJson of `text`, the same value and the same errors, with `origins`
  // telling where each value of it was written; the keys that it repeats go
  // to `repeated` when given.
  JsonValue decode(std::string_view text, const std::filesystem::path& file, ValueOrigins& origins,
                   std::vector<RepeatedKey>* repeated = nullptr);
  // Origins without a token: a value made for a folder (returning the
  // folder's place), or given by a file that was not read.
  SourcePosition folder(const std::filesystem::path& folder, ValueOrigins& origins);
  void file(const std::filesystem::path& file, ValueOrigins& origins);
  void placeAt(ValueOrigins& origins, SourcePosition place) { origins.where = place; }
  MergeSite mergingIn(SourcePosition folder) { return MergeSite(folder, nullptr); }

  // Explaining stops at the first failure, as composing does.
  template <class Step>
  auto tolerate(const std::filesystem::path&, Step&& step) {
    return step();
  }
  void failed(const std::filesystem::path&, const std::exception&) {}
  void listed(const std::filesystem::path&, const std::vector<ListedEntry>&) {}
  void nothingToCompose() {}

  // Files ("system/stats/physical.json") and folders ("system/rules/"), with
  // "/" separators, indexed by SourcePosition::source.
  std::vector<std::string> takeSources() && { return std::move(sources_); }
  const std::vector<std::string>& sources() const { return sources_; }

  // A path of the system source folder relative to it, with "/" separators
  // ("." for the folder itself).
  std::string nameOf(const std::filesystem::path& path) const;

 private:
  std::uint32_t addSource(const std::filesystem::path& path, std::string_view ending);

  std::filesystem::path root_;
  std::vector<std::string> sources_;
};

}  // namespace kel
