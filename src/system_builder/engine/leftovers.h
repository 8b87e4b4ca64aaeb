// Temporary files that earlier builds, killed while they wrote, left in a
// target: regular files whose names carry a temporary-name tag (see
// base/atomic_file.h) that the state's note records for the target (see
// target_note.h). A build removes them from each folder it writes into
// before it writes there. Any other entry, whatever its name, is the user's:
// never removed, never a reason to fail. Internal to the builder.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

class Leftovers {
 public:
  // Knows no tag: nothing is a leftover.
  Leftovers() = default;
  explicit Leftovers(std::vector<std::string> tags);

  // Whether any tag is known: else nothing is a leftover.
  bool any() const { return !tags_.empty(); }
  // Whether `fileName` is a temporary name with one of the tags.
  bool isLeftover(std::string_view fileName) const;

  // Removes the leftovers directly in `folder` (a missing folder has none),
  // calling `removed` with each; links are not followed. With `onlyTell`
  // nothing is removed, only told of. Throws
  // std::filesystem::filesystem_error when the folder cannot be listed or a
  // leftover cannot be removed.
  void removeFrom(const std::filesystem::path& folder,
                  const std::function<void(const std::filesystem::path&)>& removed = {},
                  bool onlyTell = false) const;
  // Removes one file, if it is still a leftover: a regular file. True when
  // it was one; with `onlyTell` it stays.
  static bool remove(const std::filesystem::path& file, bool onlyTell = false);

 private:
  std::vector<std::string> tags_;
};

}  // namespace kel
