// A listing of every file below a folder with what identifies its content's
// version, and the difference of two listings as watch events.
#pragma once

#include "dev_loop/directory_watch.h"
#include "dev_loop/ignored_folders.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kel {

struct FileStamp {
  std::int64_t modifiedNanoseconds = 0;
  std::uintmax_t size = 0;  // 0 for anything but a regular file
  bool operator==(const FileStamp&) const = default;
};

using FileTreeSnapshot = std::map<std::filesystem::path, FileStamp>;

// The stamp of one file, links followed, from one stat; nothing when it
// cannot be read (gone already).
std::optional<FileStamp> stampOf(const std::filesystem::path& file);

struct FileTreeVisitor {
  // Called for the root and every folder below it before it is listed (so a
  // watch added there misses nothing the listing lacks), with the folder's
  // path as reached and its real path (links resolved). A folder for which
  // it returns false is neither listed nor entered.
  std::function<bool(const std::filesystem::path& folder, const std::filesystem::path& realFolder)>
      onFolder;
  // Called for everything else, with its stamp.
  std::function<void(const std::filesystem::path& file, const FileStamp& stamp)> onFile;
  // Called after onFile too for what is a symbolic link to a file. Optional.
  std::function<void(const std::filesystem::path& link)> onFileLink;
  // Asked before each entry; the walk ends early once it says true.
  std::function<bool()> stopRequested;
};

// Walks `root` recursively, following links to folders (each folder once, so
// link cycles end). One stat per entry at most: a folder listing's entry
// types spare the rest. Entries that vanish meanwhile are skipped.
void walkFileTree(const std::filesystem::path& root, const FileTreeVisitor& visitor);

// Every file below `root`, leaving out folders that `ignored` covers for
// good; empty when `root` is missing (or when `stopRequested` ended it).
FileTreeSnapshot snapshotFileTree(const std::filesystem::path& root,
                                  const IgnoredFolders* ignored = nullptr,
                                  std::function<bool()> stopRequested = {});

// Removals, then additions, then modifications, each in path order.
std::vector<WatchEvent> diffSnapshots(const FileTreeSnapshot& before,
                                      const FileTreeSnapshot& after);

}  // namespace kel
