/*
 * Extends OriginRecorder so that composing also reports problems to a DiagnosticList: the keys
 * each decoded file repeats, each failure (the only thing counted as an error), the questionable
 * names of each folder listing, and a warning whenever a merge replaces a value by one of another
 * kind. locate turns a SourcePosition back into a file as diagnostics show it, under shownAs_,
 * with line and column, and fileOf turns it into a path under the system source folder.
 */
#include "problem_recorder.h"

#include <utility>

#include "base/json_repeated_keys.h"
#include "base/name_endings.h"
#include "folder_names.h"

namespace kel {
namespace fs = std::filesystem;
namespace {

// The kinds that merge apart: integers and floats are one kind, numbers.
std::string_view kindOf(const JsonValue& value) {
  // Every numeric kind falls to the default branch, so an integer replacing a float is not
  // reported as a change of kind.
  switch (value.kind()) {
    case boost::json::kind::object:
      return "an object";
    case boost::json::kind::array:
      return "an array";
    case boost::json::kind::string:
      return "a string";
    case boost::json::kind::bool_:
      return "a boolean";
    case boost::json::kind::null:
      return "null";
    default:
      return "a number";
  }
}

}  // namespace

ProblemRecorder::ProblemRecorder(const fs::path& systemSourceFolder, std::string shownAs,
                                 DiagnosticList& out)
    : OriginRecorder(systemSourceFolder),
      root_(systemSourceFolder),
      shownAs_(std::move(shownAs)),
      out_(out) {}

JsonValue ProblemRecorder::decode(std::string_view text, const fs::path& file,
                                  ValueOrigins& origins) {
  std::vector<RepeatedKey> repeated;
  JsonValue value = OriginRecorder::decode(text, file, origins, &repeated);
  const std::string shownFile = shown(file);
  // Each repeated key becomes a diagnostic of its own, tied to the decoded file.
  for (const RepeatedKey& key : repeated) out_.add(repeatedKeyDiagnostic(key, shownFile), file);
  return value;
}

void ProblemRecorder::failed(const fs::path& path, const std::exception& error) {
  // Only failures are counted; the warnings added elsewhere leave errors_ unchanged.
  ++errors_;
  out_.add(failureDiagnostic(error, path, shown(path)), path);
}

void ProblemRecorder::listed(const fs::path&, const std::vector<ListedEntry>& entries) {
  FolderNameRules rules;
  // Subfolders and names ending in .json in any case count as read; noteNameProblems judges the
  // rest.
  rules.reads = [](const ListedEntry& entry) {
    return entry.isFolder || endsWithJsonInAnyCase(entry.name);
  };
  rules.warnOfJsonLikeNames = true;
  noteNameProblems(
      entries, rules, [this](const ListedEntry& entry) { return shown(entry.path()); }, out_);
}

std::string ProblemRecorder::shown(const fs::path& path) const {
  const std::string name = nameOf(path);
  // With shownAs_ "sys", the file "stats/a.json" shows as "sys/stats/a.json" and the folder itself
  // as "sys".
  return name == "." ? shownAs_ : shownAs_ + "/" + name;
}

void ProblemRecorder::overlayWon(const JsonValue& replaced, SourcePosition replacedAt,
                                 const JsonValue& overlay, SourcePosition overlayAt) {
  const std::string_view was = kindOf(replaced);
  const std::string_view now = kindOf(overlay);
  // Values of one kind merge or replace as usual, with no warning.
  if (was == now) return;
  // The note names the bare kind by dropping the article: "an object" gives "object"; "null" has
  // no space, so find gives npos, npos + 1 wraps to 0, and the whole word is kept.
  out_.add(warningDiagnostic(locate(overlayAt),
                             std::string(now) + " replaces " + std::string(was) +
                                 ": values of different kinds do not merge, the later one wins",
                             locate(replacedAt),
                             "the " + std::string(was.substr(was.find(' ') + 1)) + " it replaces"),
           fileOf(overlayAt));
}

DiagnosticLocation ProblemRecorder::locate(SourcePosition where) const {
  const std::string& source = sources()[where.source];
  DiagnosticLocation location;
  // The root folder's source is "./", since nameOf gives "." and folder adds "/"; it shows as
  // shownAs_ followed by "/".
  location.file = source.starts_with("./") ? shownAs_ + source.substr(1) : shownAs_ + "/" + source;
  location.line = where.line;
  location.column = where.column;
  return location;
}

fs::path ProblemRecorder::fileOf(SourcePosition where) const {
  return where.line == 0 ? fs::path() : root_ / sources()[where.source];
}

}  // namespace kel
