// The steps of buildSystemFromParts, for the builder's own use and its tests.
#pragma once

#include "base/json.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder_listing.h"
#include "merge_internal.h"

namespace kel {

// Whether the lower-cased name ends with ".json" (".kel.json" too).
bool _isJsonish(const std::filesystem::path& path);

// A JSON file's part key: its name without ".kel.json" or ".json", matched in
// any letter case; what remains keeps its case.
std::string _baseNameKey(std::string_view fileName);

// "index.json" or "index.kel.json" in any letter case.
bool _isIndexName(std::string_view name);

// folder/index.kel.json when it exists, else folder/index.json.
std::filesystem::path _indexFileFor(const std::filesystem::path& folder);

// What composition tells about each value it reads: a build wants nothing
// (every call here is empty); `kel explain` records where each value was
// written (OriginRecorder, origin_recorder.h); `kel check` also collects
// every problem on the way and composes on past failures (ProblemRecorder,
// problem_recorder.h).
//   decode(text, file, origins)  decodes one file, filling in its origins;
//   folder(path, origins)        a value that no file wrote is made for a
//                                folder; returns the folder's place;
//   file(path, origins)          a file gave a value without reading a token;
//   placeAt(origins, place)      a folder's value is no longer one token's;
//   mergingIn(place)             the merges while the result lives are the
//                                folder's (a MergeSite, value_origins.h);
//   tolerate(path, step)         runs step(), which reads path: its failure
//                                ends the composition, or is noted and the
//                                step counts as giving nothing;
//   failed(path, error)          the base or legacy file failed, and was skipped;
//   listed(folder, entries)      everything a folder of the parts tree holds;
//   nothingToCompose()           no parts folder and no legacy system file.
struct NoRecorder {
  using Origins = NoOrigins;
  struct Place {};
  struct Site {};
  JsonValue decode(std::string_view text, const std::filesystem::path& file, NoOrigins&) {
    return decodeJson(text, file.string());
  }
  Place folder(const std::filesystem::path&, NoOrigins&) { return {}; }
  void file(const std::filesystem::path&, NoOrigins&) {}
  void placeAt(NoOrigins&, Place) {}
  Site mergingIn(Place) { return {}; }
  template <class Step>
  auto tolerate(const std::filesystem::path&, Step&& step) {
    return step();
  }
  void failed(const std::filesystem::path&, const std::exception&) {}
  void listed(const std::filesystem::path&, const std::vector<ListedEntry>&) {}
  void nothingToCompose() {}
};

// buildSystemFromParts, telling `recorder` of every value and filling in the
// document's `origins`. Instantiated for OriginRecorder and ProblemRecorder.
template <class Recorder>
JsonObject _composeSystem(const std::filesystem::path& systemSourceFolder,
                          const ListingScope& scope, Recorder& recorder,
                          typename Recorder::Origins& origins);

}  // namespace kel
