#include "system_sources.h"

#include "base/path_text.h"
#include "base/unicode_text.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

namespace kel {
namespace fs = std::filesystem;
namespace {

bool isJsonName(const std::string& name) {
  return toLowerUnicode(name).ends_with(".json");
}

struct Walk {
  std::vector<SourceItem> items;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> onPath;  // folders being walked
  const std::optional<FileIdentity>& skip;
  std::int64_t startedAt;
  std::int64_t granularity;
  bool racy = false;

  // Looks at `path` (shown as `relative`); adds its item and walks a folder.
  void visit(const fs::path& path, const std::string& relative, bool onlyJsonFiles) {
    struct stat info {};
    SourceItem item;
    item.path = relative;
    if (::stat(path.c_str(), &info) != 0) {
      item.kind = SourceItem::absent;
    } else if (S_ISDIR(info.st_mode)) {
      item.kind = SourceItem::folder;
    } else if (S_ISREG(info.st_mode)) {
      item.kind = SourceItem::file;
    } else {
      item.kind = SourceItem::other;
    }
    if (item.kind != SourceItem::folder && onlyJsonFiles && !isJsonName(fileNameOf(path))) return;
    if (item.kind == SourceItem::file) {
      item.identity = fileIdentityFrom(info);
      racy = racy || isRacilyClean(item.identity, startedAt, granularity);
    }
    const auto self = std::make_pair(static_cast<std::uint64_t>(info.st_dev),
                                     static_cast<std::uint64_t>(info.st_ino));
    if (item.kind == SourceItem::folder) {
      const bool excluded = skip && skip->device == self.first && skip->inode == self.second;
      const bool cycle = std::find(onPath.begin(), onPath.end(), self) != onPath.end();
      if (excluded || cycle) item.kind = SourceItem::other;
    }
    const bool walkIt = item.kind == SourceItem::folder;
    items.push_back(std::move(item));
    if (!walkIt) return;

    std::map<std::string, fs::path> children;  // sorted by name
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
      children.emplace(fileNameOf(it->path()), it->path());
    }
    if (error) {
      items.back().kind = SourceItem::other;  // unlistable: composing will say why
      return;
    }
    onPath.push_back(self);
    for (const auto& [name, child] : children) visit(child, relative + "/" + name, true);
    onPath.pop_back();
  }
};

}  // namespace

SourceSnapshot snapshotSystemSources(const fs::path& systemSourceFolder,
                                     const std::optional<FileIdentity>& skip,
                                     std::int64_t timestampGranularityNs) {
  Walk walk{{}, {}, skip, fileSystemNowNs(), timestampGranularityNs};
  walk.visit(systemSourceFolder / "system", "system", false);
  walk.visit(systemSourceFolder / "system.kel.json", "system.kel.json", false);
  return {std::move(walk.items), walk.racy};
}

std::size_t changedSourceFiles(const std::vector<SourceItem>& before,
                               const std::vector<SourceItem>& after) {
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
  return changed + old.size();
}

}  // namespace kel
