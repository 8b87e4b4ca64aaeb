/*
 * Checks one instances folder as a build reads it: lists the folder, warns about names, then reads
 * every resource file through runOrdered. Its first callback decodes and describes one file into
 * that file's own Finding, possibly on another thread; the second, run in file order, turns the
 * Finding into diagnostics and records which package name the file makes. Last, each package made
 * by more than one file gets a warning on every maker but the one made last.
 */
#include "resource_check.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/file_io.h"
#include "base/folder_listing.h"
#include "base/json_repeated_keys.h"
#include "base/name_endings.h"
#include "base/ordered_workers.h"
#include "base/unicode_text.h"
#include "folder_names.h"
#include "resource_fields_internal.h"

namespace kel {
namespace fs = std::filesystem;
namespace {

// What reading one resource file found.
struct Finding {
  std::optional<std::string> packageName;  // when it was read and described
  std::vector<RepeatedKey> repeated;
  std::optional<Diagnostic> failure;
};

bool isResourceFile(const ListedEntry& entry) {
  return !entry.isFolder && endsWithJsonInAnyCase(entry.name);
}

}  // namespace

void checkResources(const fs::path& instancesFolder, const std::string& shownAs,
                    const ListingScope& scope, DiagnosticList& out) {
  // Diagnostics name a file by its entry name alone, under shownAs, with invalid UTF-8 replaced.
  const auto shown = [&](const ListedEntry& entry) {
    return shownAs + "/" + toValidUtf8(entry.name);
  };
  std::vector<ListedEntry> listed;
  try {
    // The build's listing, with the names that only look like JSON too.
    listed = listFolder(instancesFolder, scope, [](std::string_view name) {
      return toLowerUnicode(name).find(".json") != std::string::npos;
    });
  } catch (const std::exception& error) {
    // A folder that cannot be listed yields this one failure and nothing more is checked.
    out.add(failureDiagnostic(error, instancesFolder, shownAs));
    return;
  }
  FolderNameRules rules;
  rules.reads = isResourceFile;
  rules.warnOfJsonLikeNames = true;
  noteNameProblems(listed, rules, shown, out);

  // Pointers into `listed`, which stays alive and unchanged until the function returns.
  std::vector<const ListedEntry*> files;
  for (const ListedEntry& entry : listed) {
    if (isResourceFile(entry)) files.push_back(&entry);
  }
  // Package names by the files that make them, in the order the build
  // makes them: the last one's package is the one it keeps.
  std::map<std::string, std::vector<const ListedEntry*>> makers;
  // One Finding per file, filled by index, so parallel readers never share a slot.
  std::vector<Finding> findings(files.size());
  runOrdered(
      files.size(), 256,
      [&](std::size_t i) {
        const fs::path path = files[i]->path();
        Finding& finding = findings[i];
        try {
          // Not a regular file any more: the build skips it too.
          const std::optional<std::string> bytes = readRegularFile(path);
          // A path that is no longer a regular file leaves its Finding empty: no diagnostic and no
          // package.
          if (!bytes) return;
          const JsonValue document =
              decodeJsonNotingRepeatedKeys(*bytes, path.string(), finding.repeated);
          // Only the package name is kept; a document that is not an object throws from
          // describeResource and is caught below.
          finding.packageName = describeResource(document, path).packageName;
        } catch (const std::exception& error) {
          finding.failure = failureDiagnostic(error, path, shown(*files[i]));
        }
      },
      [&](std::size_t i) {
        Finding& finding = findings[i];
        const std::string file = shown(*files[i]);
        if (finding.failure) out.add(std::move(*finding.failure), files[i]->path());
        for (const RepeatedKey& key : finding.repeated) {
          out.add(repeatedKeyDiagnostic(key, file), files[i]->path());
        }
        // Files arrive in listing order, so each package's last entry is the file made last.
        if (finding.packageName) makers[*finding.packageName].push_back(files[i]);
        // Releases the Finding's memory once it has been reported.
        finding = Finding();
      });

  for (const auto& [packageName, made] : makers) {
    const ListedEntry& kept = *made.back();
    const std::string package = "\"resources/" + packageName + ".kel\"";
    // Every maker but the last gets one warning pointing at the kept file; a package made once
    // gets none.
    for (std::size_t i = 0; i + 1 < made.size(); ++i) {
      out.add(warningDiagnostic({shown(*made[i])},
                                "this file and " + toValidUtf8(kept.name) +
                                    " make the same package " + package +
                                    "; the build keeps the package of " + toValidUtf8(kept.name) +
                                    ", made after this one",
                                {shown(kept)}, "the file whose package the build keeps"));
    }
  }
}

}  // namespace kel
