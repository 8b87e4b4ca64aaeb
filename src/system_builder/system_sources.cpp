/*
 * Takes an ordered snapshot of every item that composing one system reads, and counts how many
 * files differ between two such snapshots. snapshotSystemSources builds a Walk, visits the fixed
 * "system" entry and then "system.kel.json", and returns the collected items together with a racy
 * flag. The Walk lists folders recursively and keeps a stack of (device, inode) pairs for the
 * folders on the current path, so a link back to an ancestor is recorded as "other" instead of
 * being entered. changedSourceFiles looks only at file items, matched by their relative path.
 */
#include "system_sources.h"

#include "base/path_text.h"
#include "base/unicode_text.h"
#include "folder_entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace kel {
namespace fs = std::filesystem;
namespace {

// The name is lower-cased before the suffix test, so "Goblin.JSON" counts and "goblin.json.bak"
// does not.
bool isJsonName(const std::string& name) {
  return toLowerUnicode(name).ends_with(".json");
}

// skip is a reference member, so the optional passed to snapshotSystemSources must outlive the
// Walk, which it does because the Walk is local to that call; racy only ever turns from false to
// true.
struct Walk {
  std::vector<SourceItem> items;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> onPath;  // folders being walked
  const std::optional<FileIdentity>& skip;
  std::int64_t startedAt;
  std::int64_t granularity;
  bool racy = false;

  // Only file items keep an identity and feed the racy check; folders, others and absent entries
  // are stored with a default identity that changedSourceFiles never compares.
  void add(std::string relative, SourceItem::Kind kind, const FileIdentity& identity) {
    SourceItem item;
    item.path = std::move(relative);
    item.kind = kind;
    if (kind == SourceItem::file) {
      item.identity = identity;
      racy = racy || isRacilyClean(identity, startedAt, granularity);
    }
    items.push_back(std::move(item));
  }

  // A folder that may be walked: not the excluded one, not one on the path.
  bool enterable(const FileIdentity& identity) const {
    const auto self = std::make_pair(identity.device, identity.inode);
    const bool excluded = skip && skip->device == self.first && skip->inode == self.second;
    // Only the current path is checked, so a folder reached through two sibling links is walked
    // twice, while a link back to an ancestor is refused.
    return !excluded && std::find(onPath.begin(), onPath.end(), self) == onPath.end();
  }

  void walk(const fs::path& folder, const std::string& relative, const FileIdentity& identity) {
    std::vector<FolderEntry> entries;
    // The caller has always added this folder's item just before calling walk, so items.back() is
    // that folder; on a listing error it is downgraded to other and its contents are left out.
    try {
      entries = readFolder(folder);
    } catch (const fs::filesystem_error&) {
      items.back().kind = SourceItem::other;  // unlistable: composing will say why
      return;
    }
    // Sorting by name makes the item order independent of the platform's listing order, so two
    // snapshots of an unchanged tree list the same paths in the same order.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    // Pushed before the entries are visited so a link inside back to this folder is refused, and
    // popped after them so sibling subtrees may still enter it.
    onPath.emplace_back(identity.device, identity.inode);
    for (const FolderEntry& entry : entries) {
      // Paths always use "/", e.g. "system" + "/" + "goblin.json" gives "system/goblin.json",
      // whatever the platform.
      const std::string path = relative + "/" + entry.name;
      // Folders are entered whatever their name, while non-JSON files are not recorded at all.
      if (entry.kind == FolderEntry::folder) {
        if (!enterable(entry.identity)) {
          add(path, SourceItem::other, {});
          continue;
        }
        add(path, SourceItem::folder, {});
        walk(folder / entry.name, path, entry.identity);
      } else if (isJsonName(entry.name)) {
        // A listed file becomes file and a listed other becomes other; every remaining kind of
        // entry is recorded as absent.
        add(path,
            entry.kind == FolderEntry::file    ? SourceItem::file
            : entry.kind == FolderEntry::other ? SourceItem::other
                                               : SourceItem::absent,
            entry.identity);
      }
    }
    onPath.pop_back();
  }

  // A fixed name: the parts folder (walked) or the legacy file.
  void visit(const fs::path& path, const std::string& relative) {
    // stat follows links, so a "system" link to a folder is walked as a folder.
    struct stat info {};
    // Any stat failure, not only a missing entry, is recorded as absent.
    if (::stat(path.c_str(), &info) != 0) {
      add(relative, SourceItem::absent, {});
    } else if (S_ISDIR(info.st_mode)) {
      const FileIdentity identity = fileIdentityFrom(info);
      if (!enterable(identity)) {
        add(relative, SourceItem::other, {});
        return;
      }
      add(relative, SourceItem::folder, {});
      walk(path, relative, identity);
    } else {
      // Anything that is neither a folder nor a regular file is recorded as other; its identity is
      // passed but add keeps it only for files.
      add(relative, S_ISREG(info.st_mode) ? SourceItem::file : SourceItem::other,
          fileIdentityFrom(info));
    }
  }
};

}  // namespace

SourceSnapshot snapshotSystemSources(const fs::path& systemSourceFolder,
                                     const std::optional<FileIdentity>& skip,
                                     std::int64_t timestampGranularityNs) {
  // The start time is read once, before anything is listed, and every file's identity is judged
  // against it.
  Walk walk{{}, {}, skip, fileSystemNowNs(), timestampGranularityNs};
  // "system" and everything below it always come before "system.kel.json", which keeps the walk
  // order fixed between snapshots.
  walk.visit(systemSourceFolder / "system", "system");
  walk.visit(systemSourceFolder / "system.kel.json", "system.kel.json");
  return {std::move(walk.items), walk.racy};
}

std::size_t changedSourceFiles(const std::vector<SourceItem>& before,
                               const std::vector<SourceItem>& after) {
  // Pointers into before stay valid because before is not changed while the map is in use.
  std::map<std::string, const SourceItem*> old;
  for (const SourceItem& item : before) {
    // emplace keeps the first item if a path repeats.
    if (item.kind == SourceItem::file) old.emplace(item.path, &item);
  }
  std::size_t changed = 0;
  for (const SourceItem& item : after) {
    if (item.kind != SourceItem::file) continue;
    const auto found = old.find(item.path);
    if (found == old.end()) {
      ++changed;
    } else {
      // A path in both snapshots counts once if its identity differs; erasing the match leaves
      // only paths that are missing from after.
      if (!(found->second->identity == item.identity)) ++changed;
      old.erase(found);
    }
  }
  // The leftovers are removed files, e.g. before {a, b} and after {b changed, c}: c adds 1, b adds
  // 1, a is left over, giving 3.
  return changed + old.size();
}

}  // namespace kel
