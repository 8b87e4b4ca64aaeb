// The builder's folder listings. Every listing of a build goes through here:
// the input folder, each folder of a parts tree, the resource instances folder
// and the recursive listing behind the folder archive. Probes of fixed names
// (S/system, a base or index file, S/resource_instances) use probePath.
//
// A listing follows links and reports, in the order in which the file system
// returns them (a large folder's entries are looked at by all threads of the
// current work pool at once, through the folder's descriptor):
//   - folders and regular files, each with the identity of what it names;
//   - nothing for other kinds of file (FIFOs, devices, sockets), silently;
//   - nothing for a dangling link, silently;
//   - nothing for a link that loops (the system's "Too many levels of symbolic
//     links"), with the console line
//     "[builder][WARN] Skipping looping link at <path>";
//   - nothing for a folder that is already on the current walk (same device
//     and inode as the folder being listed or one above it: a link cycle),
//     with the console line "[builder][WARN] Skipping link cycle at <path>";
//   - nothing for a folder that the scope excludes, silently.
// A folder that cannot be opened or read, and an entry whose type cannot be
// told for another reason, throw std::filesystem::filesystem_error.
//
// Excluding the build's target folder keeps outputs from becoming inputs:
//
//   const ListingScope scope = ListingScope::forBuild(input, target);
//   for (const ListedEntry& entry : listFolder(input, scope)) ...
//
// A walk down a tree carries the folders above the one it lists, so that a
// link back up is not entered again:
//
//   void load(const FolderWalk& walk) {
//     for (const ListedEntry& entry : walk.list())
//       if (entry.isFolder) load(walk.into(entry));
//   }
//   load(FolderWalk(root, scope));
#pragma once

#include "base/file_identity.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// One entry of a listing. Its path is made only when asked for: a listing of
// thousands of entries is mostly looked at by name.
struct ListedEntry {
  std::string name;                                     // as the folder lists it
  bool isFolder = false;                                // otherwise a regular file
  FileIdentity identity;                                // of what the path names
  std::shared_ptr<const std::filesystem::path> folder;  // the listed folder

  // The listed folder joined with the name (a link's own path).
  std::filesystem::path path() const { return *folder / name; }
};

// The same file or folder, whatever the times and size say.
inline bool sameFile(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode;
}

// Folders that no listing of a build reports and no probe finds.
class ListingScope {
 public:
  // Excludes nothing.
  ListingScope() = default;

  // The scope of one build of `input` into `target`: excludes the target
  // folder, so that the builder never reads below it, unless the target is
  // the input folder itself (then nothing is excluded). A target above the
  // input is met only through a link, which is then skipped too. A missing
  // target is created first, when the input folder exists, so that it has an
  // identity before anything is listed; if that fails, nothing is excluded
  // and the first write reports it. With `makeTarget` false (a build that
  // only plans) a missing target stays missing: it has nothing to exclude.
  static ListingScope forBuild(const std::filesystem::path& input,
                               const std::filesystem::path& target, bool makeTarget = true);

  void exclude(const FileIdentity& folder) { excluded_.push_back(folder); }
  bool excludes(const FileIdentity& folder) const;

 private:
  std::vector<FileIdentity> excluded_;
};

// Tells which entries a listing looks at, by name, before it asks the file
// system about them: a left-out entry costs nothing and gets no line.
using EntryFilter = std::function<bool(std::string_view name)>;

// One walk down a tree: the folder being listed and the folders above it on
// the way from where the walk started.
class FolderWalk {
 public:
  // A walk that starts at `root`. The root itself is listed whatever the
  // scope says (probe it first). `scope` must outlive the walk.
  FolderWalk(std::filesystem::path root, const ListingScope& scope);

  // The walk one level further down, into a folder that list() reported. It
  // refers to this walk, which must outlive it.
  FolderWalk into(const ListedEntry& folder) const;

  const std::filesystem::path& folder() const { return folder_; }
  const ListingScope& scope() const { return *scope_; }

  // The entries of folder() that `wanted` keeps (all when empty).
  std::vector<ListedEntry> list(const EntryFilter& wanted = {}) const;

 private:
  FolderWalk(std::filesystem::path folder, FileIdentity identity, const FolderWalk* parent);
  bool isOnWalk(const FileIdentity& folder) const;

  std::filesystem::path folder_;
  std::optional<FileIdentity> identity_;  // none when the root cannot be found: list() throws
  const FolderWalk* parent_ = nullptr;
  const ListingScope* scope_;
};

// The entries of one folder, not recursive.
std::vector<ListedEntry> listFolder(const std::filesystem::path& folder,
                                    const ListingScope& scope = {}, const EntryFilter& wanted = {});

// Every regular file below `folder`, depth first: each folder's entries in
// listing order, a sub-folder's files right where the sub-folder stands.
std::vector<ListedEntry> listFilesBelow(const std::filesystem::path& folder,
                                        const ListingScope& scope = {});

enum class PathKind { missing, folder, regularFile, other };
enum class LoopWarning { print, none };

// What a fixed path names, links followed, as a listing would see it: a
// dangling link, a looping link and a folder the scope excludes are all
// `missing`. A looping link gets the listing's console line unless
// LoopWarning::none says that a listing of its folder reports it already.
// Other errors throw.
PathKind probePath(const std::filesystem::path& path, const ListingScope& scope = {},
                   LoopWarning loopWarning = LoopWarning::print);

// What each name of one folder names, links followed, in listing order, with
// no console line and nothing left out: for a record of what listings of the
// folder would see. A folder that cannot be listed throws.
struct FolderLook {
  std::string name;
  PathKind kind = PathKind::missing;
  bool looping = false;   // a link that loops (kind is missing)
  FileIdentity identity;  // of folders, regular files and others
};
std::vector<FolderLook> lookIntoFolder(const std::filesystem::path& folder);

}  // namespace kel
