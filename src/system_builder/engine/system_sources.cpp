/*
 * Snapshots what composing a system reads, as a list of source items. visit() classifies the two
 * fixed names, and walk() descends folders depth first with each folder's looks sorted by name.
 * Walk holds the items, the identities of the folders on the current path, and a racy flag. The
 * flag is set when any file is racily clean against the time the walk started. changedSourceFiles
 * compares two lists by path and counts only file items.
 */
#include "system_sources.h"

#include "base/file_system.h"
#include "base/name_endings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace kel {
namespace fs = std::filesystem;
namespace {

bool isJsonName(const std::string& name) {
  return endsWithJsonInAnyCase(name);
}

struct Walk {
  std::vector<SourceItem> items;
  // An identity is pushed before a folder's looks are walked and popped afterwards, so onWalk sees
  // only the chain from the root to here, never siblings.
  std::vector<FileIdentity> onPath;  // folders being walked
  const ListingScope& scope;
  std::int64_t startedAt;
  std::int64_t granularity;
  bool racy = false;

  void add(std::string relative, SourceItem::Kind kind, const FileIdentity& identity = {}) {
    SourceItem item;
    item.path = std::move(relative);
    item.kind = kind;
    if (kind == SourceItem::file) {
      item.identity = identity;
      // One racily clean file makes the whole snapshot racy; folders and other kinds never do.
      racy = racy || isRacilyClean(identity, startedAt, granularity);
    }
    items.push_back(std::move(item));
  }

  bool onWalk(const FileIdentity& folder) const {
    return std::any_of(onPath.begin(), onPath.end(),
                       [&](const FileIdentity& walked) { return sameFile(walked, folder); });
  }

  void walk(const fs::path& folder, const std::string& relative, const FileIdentity& identity) {
    std::vector<FolderLook> looks;
    try {
      looks = lookIntoFolder(folder);
    } catch (const fs::filesystem_error& error) {
      // Gone since it was seen: composing finds it gone too. Any other
      // failure is the build's.
      const int code = error.code().value();
      if (code != ENOENT && code != ENOTDIR) throw;
      // The caller has just added this folder as a folder item, so items.back() is that item; it
      // is downgraded to other.
      items.back().kind = SourceItem::other;
      return;
    }
    // Sorting by name makes the order independent of the file system's listing order, so equal
    // trees give equal item lists.
    std::sort(looks.begin(), looks.end(),
              [](const FolderLook& a, const FolderLook& b) { return a.name < b.name; });
    onPath.push_back(identity);
    for (const FolderLook& look : looks) {
      const std::string path = relative + "/" + look.name;
      if (look.looping) {
        add(path, SourceItem::looping);  // every listing reports it
      } else if (look.kind == PathKind::folder) {
        // Left out or a cycle: nothing below it is read.
        if (scope.excludes(look.identity) || onWalk(look.identity)) {
          add(path, SourceItem::other);
          continue;
        }
        add(path, SourceItem::folder);
        walk(folder / look.name, path, look.identity);
      } else if (look.kind != PathKind::missing && isJsonName(look.name)) {
        add(path, look.kind == PathKind::regularFile ? SourceItem::file : SourceItem::other,
            look.identity);
      }
    }
    onPath.pop_back();
  }

  // A fixed name: the parts folder (walked) or the legacy file.
  void visit(const fs::path& path, const std::string& relative) {
    struct stat info {};
    if (currentFileSystem().stat(AT_FDCWD, path.c_str(), info) != 0) {
      // A looping or absent path is part of the snapshot rather than an error, so absent now and a
      // file later shows as a change.
      if (errno != ELOOP && errno != ENOENT && errno != ENOTDIR) {
        throw fs::filesystem_error("cannot tell what the path names", path,
                                   std::error_code(errno, std::generic_category()));
      }
      add(relative, errno == ELOOP ? SourceItem::looping : SourceItem::absent);
    } else if (S_ISDIR(info.st_mode)) {
      const FileIdentity identity = fileIdentityFrom(info);
      if (scope.excludes(identity)) {
        add(relative, SourceItem::other);
        return;
      }
      add(relative, SourceItem::folder);
      walk(path, relative, identity);
    } else {
      add(relative, S_ISREG(info.st_mode) ? SourceItem::file : SourceItem::other,
          fileIdentityFrom(info));
    }
  }
};

}  // namespace

SourceSnapshot snapshotSystemSources(const fs::path& systemSourceFolder, const ListingScope& scope,
                                     std::int64_t timestampGranularityNs) {
  // startedAt is read once, before anything is looked at, and every file is judged against it.
  Walk walk{{}, {}, scope, fileSystemNowNs(), timestampGranularityNs};
  walk.visit(systemSourceFolder / "system", "system");
  walk.visit(systemSourceFolder / "system.kel.json", "system.kel.json");
  return {std::move(walk.items), walk.racy};
}

std::size_t changedSourceFiles(const std::vector<SourceItem>& before,
                               const std::vector<SourceItem>& after) {
  // Only file items take part; folders, links and absent entries never count as changes.
  std::map<std::string, const SourceItem*> old;
  for (const SourceItem& item : before) {
    if (item.kind == SourceItem::file) old.emplace(item.path, &item);
  }
  std::size_t changed = 0;
  for (const SourceItem& item : after) {
    if (item.kind != SourceItem::file) continue;
    const auto found = old.find(item.path);
    if (found == old.end()) {
      ++changed;
    } else {
      if (!(found->second->identity == item.identity)) ++changed;
      old.erase(found);
    }
  }
  // Paths still in old were only in before, so each counts as removed. Example: before a and b,
  // after b (changed) and c: b counts 1, c counts 1, and a is left over, giving 3.
  return changed + old.size();
}

}  // namespace kel
