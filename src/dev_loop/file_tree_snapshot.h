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
  std::uintmax_t size = 0;
  bool operator==(const FileStamp&) const = default;
};

using FileTreeSnapshot = std::map<std::filesystem::path, FileStamp>;

// The stamp of one file; nothing when it cannot be read (gone already).
std::optional<FileStamp> stampOf(const std::filesystem::path& file);

// Walks `root` recursively, following links to folders (each folder once, so
// link cycles end). Calls onFolder for `root` and every folder below it before
// listing it (so a watch added there misses nothing the listing lacks); a
// folder for which it returns false is neither listed nor entered. Calls
// onFile for everything else, and then onFileLink too for what is a symbolic
// link. Entries that vanish meanwhile are skipped.
void walkFileTree(const std::filesystem::path& root,
                  const std::function<bool(const std::filesystem::path&)>& onFolder,
                  const std::function<void(const std::filesystem::path&)>& onFile,
                  const std::function<void(const std::filesystem::path&)>& onFileLink = {});

// Every file below `root`, leaving out folders that `ignored` covers for
// good; empty when `root` is missing.
FileTreeSnapshot snapshotFileTree(const std::filesystem::path& root,
                                  const IgnoredFolders* ignored = nullptr);

// Removals, then additions, then modifications, each in path order.
std::vector<WatchEvent> diffSnapshots(const FileTreeSnapshot& before,
                                      const FileTreeSnapshot& after);

}  // namespace kel
