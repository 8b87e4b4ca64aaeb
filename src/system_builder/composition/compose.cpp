/*
 * Composes one system's JSON document from a tree of parts. In the "system" folder, each folder or
 * JSON file becomes a member named after it; subfolders recurse, and an index file can supply a
 * base object or array. Without that folder, it reads the legacy system.kel.json instead. Composer
 * is a template over a recorder, so the same walk serves a plain build (NoRecorder) and recorders
 * that collect origins and problems. Control runs compose → listEntries → loadNode → loadFolder or
 * decodePart, and the results join through mergeMember or appendNode. An Origins tree is built
 * alongside each value, child for child.
 */
#include "compose.h"

#include "compose_internal.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/folder_listing.h"
#include "base/name_endings.h"
#include "base/path_text.h"
#include "base/unicode_text.h"
#include "input_file.h"
#include "merge_internal.h"
#include "origin_recorder.h"
#include "problem_recorder.h"
#include "value_origins.h"

namespace kel {
namespace fs = std::filesystem;
namespace {

// Keeps the lower-cased name next to the original, for sorting and for name matches in any letter
// case.
struct Entry {
  ListedEntry listed;
  std::string name;
  std::string lowerName;
};

// The folders and JSON files of a listing, in entry order.
std::vector<Entry> sortedEntries(std::vector<ListedEntry> listed) {
  std::vector<Entry> entries;
  for (ListedEntry& item : listed) {
    // Files that do not end in JSON are dropped; folders are kept whatever their name.
    if (!item.isFolder && !_isJsonish(item.path())) continue;
    std::string name = item.name;
    std::string lowerName = toLowerUnicode(name);
    entries.push_back({std::move(item), std::move(name), std::move(lowerName)});
  }
  // Sorts by the UTF-16 order of the lower-cased names, then by raw bytes, so "a" comes before
  // "B". "A" and "a" tie on the first test, and 'A' comes first by byte value.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    int order = compareUtf16(a.lowerName, b.lowerName);
    return order != 0 ? order < 0 : a.name < b.name;
  });
  return entries;
}

// A member name of the document, so valid UTF-8 whatever bytes the name holds.
std::string partKey(const Entry& entry) {
  // A folder keeps its full name; a file loses its JSON ending: "Net.KEL.json" gives "Net".
  return toValidUtf8(entry.listed.isFolder ? entry.name : _baseNameKey(entry.name));
}

// Is false for an empty folder, so an empty folder without an index composes to an object, not an
// array.
bool holdsOnlyPartFiles(const std::vector<Entry>& entries) {
  if (entries.empty()) return false;
  return std::none_of(entries.begin(), entries.end(),
                      [](const Entry& e) { return e.listed.isFolder || _isIndexName(e.name); });
}

// Whether `file` exists (links followed). A looping link there counts as
// missing; the listing of its folder has reported it.
bool existsInListedFolder(const fs::path& file) {
  return probePath(file, {}, LoopWarning::none) != PathKind::missing;
}

constexpr char kNotAnObject[] = "expected a JSON object at the top level";

// The composition of one system, telling `recorder` where each value came
// from (a build's NoRecorder hears nothing).
template <class Recorder>
class Composer {
 public:
  using Origins = typename Recorder::Origins;

  // Holds only a reference, so the recorder must outlive the Composer.
  explicit Composer(Recorder& recorder) : recorder_(recorder) {}

  // nullopt when the file is not a regular file (see readInputFile).
  std::optional<JsonValue> decodeFile(const fs::path& file, Origins& origins) {
    std::optional<std::string> text = readInputFile(file);
    // Not a regular file: the recorder hears of it, and the caller gets no value.
    if (!text) {
      recorder_.file(file, origins);
      return std::nullopt;
    }
    return recorder_.decode(*text, file, origins);
  }

  // decodeFile of a part or index file, whose failure ends the composition
  // unless the recorder tolerates it: then the file gives nothing.
  std::optional<JsonValue> decodePart(const fs::path& file, Origins& origins) {
    return recorder_.tolerate(file, [&] { return decodeFile(file, origins); });
  }

  // Folders and JSON files of the walk's folder, links followed, in entry order.
  std::vector<Entry> listEntries(const FolderWalk& walk) {
    return recorder_.tolerate(walk.folder(), [&] {
      std::vector<ListedEntry> listed = walk.list();
      recorder_.listed(walk.folder(), listed);
      return sortedEntries(std::move(listed));
    });
  }

  std::optional<JsonValue> loadNode(const ListedEntry& entry, std::string_view key,
                                    const FolderWalk& walk, Origins& origins) {
    // A folder recurses with a walk one level down; an entry that is neither a folder nor a JSON
    // file gives nothing.
    if (entry.isFolder) return loadFolder(walk.into(entry), key, origins);
    if (_isJsonish(entry.path()))
      return decodePart(entry.path(), origins);  // absent when no longer regular
    return std::nullopt;
  }

  // An array or object index is the base value, and the parts are added to it. A scalar index is
  // dropped, and its origins are not taken. The result is an array when the index is an array, or
  // when there is no object index and the folder holds only part files. Otherwise it is an object.
  JsonValue loadFolder(const FolderWalk& walk, std::string_view key, Origins& origins) {
    std::vector<Entry> entries = listEntries(walk);
    fs::path indexFile = _indexFileFor(walk.folder());
    JsonValue index;
    const auto folder = recorder_.folder(walk.folder(), origins);
    if (existsInListedFolder(indexFile)) {
      Origins indexOrigins;
      // A part that yields no value leaves a null index, which counts as no index.
      index = decodePart(indexFile, indexOrigins).value_or(JsonValue());
      if (index.is_array() || index.is_object()) origins = std::move(indexOrigins);
    }
    // Parts beside the index make a value that its one token no longer holds.
    if ((index.is_array() || index.is_object()) &&
        std::any_of(entries.begin(), entries.end(),
                    [](const Entry& e) { return e.listed.isFolder || !_isIndexName(e.name); })) {
      recorder_.placeAt(origins, folder);
    }
    [[maybe_unused]] const auto site = recorder_.mergingIn(folder);

    // A folder holding "a.json" and "b.json" and no index gives [a, b] in sorted order. Add one
    // subfolder and it gives an object instead.
    if (index.is_array() || (!index.is_object() && holdsOnlyPartFiles(entries))) {
      JsonArray result = index.is_array() ? std::move(index.get_array()) : JsonArray();
      for (const Entry& entry : entries) {
        // Index files were read above, so the entry loops skip them.
        if (!entry.listed.isFolder && _isIndexName(entry.name)) continue;
        Origins nodeOrigins;
        appendNode(result, origins, loadNode(entry.listed, key, walk, nodeOrigins), nodeOrigins);
      }
      return result;
    }
    JsonObject result = index.is_object() ? std::move(index.get_object()) : JsonObject();
    for (const Entry& entry : entries) {
      if (!entry.listed.isFolder && _isIndexName(entry.name)) continue;
      std::string k = partKey(entry);
      Origins nodeOrigins;
      std::optional<JsonValue> node = loadNode(entry.listed, k, walk, nodeOrigins);
      // An absent node is merged in as null, so its key still appears.
      mergeMember(result, origins, k, node ? std::move(*node) : JsonValue(), nodeOrigins);
    }
    return result;
  }

  // Sets object[key] to the merge of what it held and `node`.
  static void mergeMember(JsonObject& object, Origins& objectOrigins, const std::string& key,
                          JsonValue node, Origins& nodeOrigins) {
    // A new key gets its node's origins appended as the last child. For an existing key, the two
    // values are merged, using the origins child at the member's position.
    auto existing = object.find(key);
    if (existing == object.end()) {
      object.emplace(key, std::move(node));
      objectOrigins.appendChild(std::move(nodeOrigins));
      return;
    }
    _mergeIntoWith(existing->value(),
                   objectOrigins.child(static_cast<std::size_t>(existing - object.begin())), node,
                   nodeOrigins, key);
  }

  static void appendNode(JsonArray& array, Origins& arrayOrigins, std::optional<JsonValue> node,
                         Origins& nodeOrigins) {
    // Absent and null nodes add nothing. An array node is flattened one level: [1, 2] adds 1 and
    // then 2, each with its own origins child.
    if (!node || node->is_null()) return;
    if (node->is_array()) {
      for (std::size_t i = 0; i < node->get_array().size(); ++i) {
        array.push_back(std::move(node->get_array()[i]));
        arrayOrigins.appendChild(std::move(nodeOrigins.child(i)));
      }
    } else {
      array.push_back(std::move(*node));
      arrayOrigins.appendChild(std::move(nodeOrigins));
    }
  }

  JsonObject compose(const fs::path& systemSourceFolder, const ListingScope& scope,
                     Origins& origins) {
    const fs::path partsFolder = systemSourceFolder / "system";
    // When the parts folder exists, it wins and the legacy file beside it is never read.
    if (probePath(partsFolder, scope) == PathKind::folder) {
      JsonObject document;
      const auto folder = recorder_.folder(partsFolder, origins);
      const fs::path baseFile = partsFolder / "system.kel.json";
      // The base file is optional. A failure to read or decode it, or a value that is not an
      // object, is reported, and composition goes on with an empty document.
      if (existsInListedFolder(baseFile)) {
        try {
          Origins baseOrigins;
          std::optional<JsonValue> base = decodeFile(baseFile, baseOrigins);
          if (base && base->is_object()) {
            document = std::move(base->get_object());
            origins = std::move(baseOrigins);
          } else if (base) {
            reportParseFailure(baseFile, std::runtime_error(kNotAnObject));
          }
        } catch (const std::exception& error) {
          reportParseFailure(baseFile, error);
        }
      }
      const FolderWalk walk(partsFolder, scope);
      [[maybe_unused]] const auto site = recorder_.mergingIn(folder);
      for (const Entry& entry : listEntries(walk)) {
        // Both base-file names are skipped as parts, in any letter case.
        if (entry.lowerName == "system.kel.json" || entry.lowerName == "system.json") continue;
        std::string k = partKey(entry);
        Origins nodeOrigins;
        std::optional<JsonValue> node = loadNode(entry.listed, k, walk, nodeOrigins);
        mergeMember(document, origins, k, node ? std::move(*node) : JsonValue(), nodeOrigins);
      }
      return document;
    }

    const fs::path legacyFile = systemSourceFolder / "system.kel.json";
    // Any kind of path there is tried; readLegacyFile decides whether it counts.
    if (probePath(legacyFile, scope) != PathKind::missing) {
      if (std::optional<JsonObject> document =
              readLegacyFile(legacyFile, systemSourceFolder, origins)) {
        return *document;
      }
    }

    consoleLine("[builder] Skip '" + systemSourceFolder.string() +
                "': no 'system/' folder and no 'system.kel.json'.");
    // The recorder hears of it, then gets a folder value that no file wrote.
    recorder_.nothingToCompose();
    recorder_.folder(systemSourceFolder, origins);
    return JsonObject();
  }

 private:
  // The base or legacy file could not be read or decoded, or holds no
  // object: said on the console, and the composition goes on without it.
  void reportParseFailure(const fs::path& file, const std::exception& error) {
    consoleLine("[builder][ERROR] Failed to parse " + file.string() + ": " + error.what());
    recorder_.failed(file, error);
  }

  // The legacy system file's object; empty when it cannot be read or decoded
  // (it then writes nothing: the empty document is the system folder's);
  // nullopt when it is not a regular file, which counts as no legacy file.
  std::optional<JsonObject> readLegacyFile(const fs::path& file, const fs::path& systemSourceFolder,
                                           Origins& origins) {
    // A failure is held until after the "Using legacy" line, so the console shows that line before
    // the error.
    std::optional<std::string> text;
    std::exception_ptr failure;
    try {
      text = readInputFile(file);
      if (!text) return std::nullopt;
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    consoleLine("[builder] Using legacy system.kel.json at " + file.string());
    if (text) {
      try {
        Origins documentOrigins;
        JsonValue document = recorder_.decode(*text, file, documentOrigins);
        if (document.is_object()) {
          origins = std::move(documentOrigins);
          return std::move(document.get_object());
        }
        failure = std::make_exception_ptr(std::runtime_error(kNotAnObject));
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    }
    try {
      // Rethrown only to get back an exception object for reportParseFailure, and caught right
      // away.
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      reportParseFailure(file, error);
    }
    // The empty document is recorded as the folder's value, since no file wrote it.
    recorder_.folder(systemSourceFolder, origins);
    return JsonObject();
  }

  Recorder& recorder_;
};

}  // namespace

bool _isJsonish(const fs::path& path) {
  return endsWithJsonInAnyCase(fileNameOf(path));
}

std::string _baseNameKey(std::string_view fileName) {
  return withoutJsonEndingInAnyCase(fileName);
}

bool _isIndexName(std::string_view name) {
  std::string lower = toLowerUnicode(name);
  return lower == "index.json" || lower == "index.kel.json";
}

fs::path _indexFileFor(const fs::path& folder) {
  fs::path preferred = folder / "index.kel.json";
  // Prefers index.kel.json; index.json is returned without checking that it exists, and loadFolder
  // checks before reading.
  return existsInListedFolder(preferred) ? preferred : folder / "index.json";
}

JsonObject buildSystemFromParts(const fs::path& systemSourceFolder) {
  return buildSystemFromParts(systemSourceFolder, ListingScope());
}

// With NoRecorder, tolerate just runs the step, so part, index and listing failures propagate to
// the caller.
JsonObject buildSystemFromParts(const fs::path& systemSourceFolder, const ListingScope& scope) {
  NoRecorder recorder;
  NoOrigins origins;
  return Composer<NoRecorder>(recorder).compose(systemSourceFolder, scope, origins);
}

template <class Recorder>
JsonObject _composeSystem(const fs::path& systemSourceFolder, const ListingScope& scope,
                          Recorder& recorder, typename Recorder::Origins& origins) {
  return Composer<Recorder>(recorder).compose(systemSourceFolder, scope, origins);
}

// Explicit instantiations for the two recorders that the builder's other commands use.
template JsonObject _composeSystem(const fs::path&, const ListingScope&, OriginRecorder&,
                                   ValueOrigins&);
template JsonObject _composeSystem(const fs::path&, const ListingScope&, ProblemRecorder&,
                                   ValueOrigins&);

}  // namespace kel
