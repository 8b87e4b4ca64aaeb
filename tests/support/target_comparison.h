// Compares two build target folders by what a client reads from them: the
// same files, JSON files with the same decoded value, packages with the same
// inflated text, archives with the same entries (names and bytes; entry times
// and order aside). Written apart from the builder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "base/json.h"
#include "support/gunzip.h"
#include "support/temp_tree.h"
#include "system_builder/archive_test_support.h"

namespace kel::test {

inline std::set<std::string> filesBelow(const std::filesystem::path& root) {
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(root).string());
  }
  return files;
}

// An archive's entries by name; packages inflated, since their bytes hold the
// time they were made.
inline std::map<std::string, std::string> archiveEntries(const std::filesystem::path& archive) {
  std::map<std::string, std::string> entries;
  for (const TarEntry& entry : readTar(gunzip(TempTree::read(archive)))) {
    entries[entry.name] = entry.name.ends_with(".kel") ? gunzip(entry.data) : entry.data;
  }
  return entries;
}

// Every archive of `target` holds exactly the bytes of the files beside it.
inline void expectArchivesHoldTheirFolders(const std::filesystem::path& target) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
    if (entry.path().filename() != "resources.kel.gzip") continue;
    const std::filesystem::path folder = entry.path().parent_path() / "resources";
    std::map<std::string, std::string> onDisk = {{"resources/", ""}};
    for (const std::string& file : filesBelow(folder)) {
      // A backslash in a file name stands for "/" in the archive.
      std::string name = "resources/" + file;
      std::replace(name.begin(), name.end(), '\\', '/');
      onDisk[name] = TempTree::read(folder / file);
    }
    std::map<std::string, std::string> archived;
    for (const TarEntry& tar : readTar(gunzip(TempTree::read(entry.path())))) {
      archived[tar.name] = tar.data;
    }
    EXPECT_TRUE(archived == onDisk) << entry.path();
  }
}

// A resource catalogue with the times of its entries left out: an entry
// without a time of its own gets the moment it was made.
inline JsonValue withoutTimes(JsonValue catalogue) {
  if (JsonObject* object = catalogue.if_object()) {
    if (JsonValue* resources = object->if_contains("resources")) {
      if (JsonArray* entries = resources->if_array()) {
        for (JsonValue& entry : *entries) {
          if (JsonObject* fields = entry.if_object()) fields->erase("updated_at");
        }
      }
    }
  }
  return catalogue;
}

enum class ResourceTimes { compared, ignored };

// Adds a failure for every difference a client could see.
inline void expectSameTargets(const std::filesystem::path& expected,
                              const std::filesystem::path& actual,
                              ResourceTimes times = ResourceTimes::compared) {
  const std::set<std::string> files = filesBelow(expected);
  ASSERT_EQ(filesBelow(actual), files);
  for (const std::string& file : files) {
    const std::filesystem::path a = expected / file;
    const std::filesystem::path b = actual / file;
    const bool catalogue = file.ends_with("resources.json") || file.ends_with("resources.kel");
    const auto decoded = [&](const std::filesystem::path& path) {
      std::string text = TempTree::read(path);
      if (file.ends_with(".kel")) text = gunzip(text);
      JsonValue value = decodeJson(text);
      return catalogue && times == ResourceTimes::ignored ? withoutTimes(value) : value;
    };
    if (file.ends_with(".json") || file.ends_with(".kel")) {
      EXPECT_EQ(decoded(b), decoded(a)) << file;
    } else if (file.ends_with(".gzip")) {
      EXPECT_EQ(archiveEntries(b), archiveEntries(a)) << file;
    } else {
      EXPECT_EQ(TempTree::read(b), TempTree::read(a)) << file;
    }
  }
  expectArchivesHoldTheirFolders(expected);
  expectArchivesHoldTheirFolders(actual);
}

}  // namespace kel::test
