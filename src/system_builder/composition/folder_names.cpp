/*
 * Warns of two kinds of names in one folder's listing. Entries that the rules do not read are
 * checked for names that look like JSON; entries that the rules do read are sorted by their
 * lower-cased name, and each that shares its lower-cased form with the first of its group gets a
 * warning pointing at that first name.
 */
#include "folder_names.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/name_endings.h"
#include "base/unicode_text.h"

namespace kel {
namespace {

bool looksLikeJson(const ListedEntry& entry) {
  // Folders never qualify, and names ending in ".json" in any case are real JSON files.
  return !entry.isFolder && toLowerUnicode(entry.name).find(".json") != std::string::npos &&
         !endsWithJsonInAnyCase(entry.name);
}

}  // namespace

void noteNameProblems(const std::vector<ListedEntry>& entries, const FolderNameRules& rules,
                      const std::function<std::string(const ListedEntry&)>& shown,
                      DiagnosticList& out) {
  struct Name {
    std::string lower;
    const ListedEntry* entry;
  };
  std::vector<Name> names;
  for (const ListedEntry& entry : entries) {
    if (rules.reads(entry)) {
      names.push_back({toLowerUnicode(entry.name), &entry});
    } else if (rules.warnOfJsonLikeNames && looksLikeJson(entry)) {
      out.add(warningDiagnostic({shown(entry)},
                                "the build ignores this file: its name looks like JSON but does "
                                "not end in \".json\""));
    }
  }
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
    // Ties break on the original name, so which name comes first in a group does not depend on
    // listing order.
    return a.lower != b.lower ? a.lower < b.lower : a.entry->name < b.entry->name;
  });
  for (std::size_t first = 0; first < names.size();) {
    std::size_t end = first + 1;
    while (end < names.size() && names[end].lower == names[first].lower) ++end;
    // A group of three names gives two warnings, each naming the group's first entry as the
    // related location.
    for (std::size_t other = first + 1; other < end; ++other) {
      const std::string a = toValidUtf8(names[first].entry->name);
      const std::string b = toValidUtf8(names[other].entry->name);
      out.add(warningDiagnostic(
          {shown(*names[other].entry)},
          "the names \"" + a + "\" and \"" + b +
              "\" differ only in letter case; where case is ignored (by default on macOS and "
              "Windows) they cannot both exist",
          {shown(*names[first].entry)}, "the other name"));
    }
    first = end;
  }
}

}  // namespace kel
