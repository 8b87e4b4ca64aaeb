// Makes one file impossible to delete for as long as it lives: the immutable
// attribute when running as root (where permissions do not stop deletion),
// otherwise a read-only parent folder.
#pragma once

#include <filesystem>

namespace kel::test {

class UndeletableEntry {
 public:
  explicit UndeletableEntry(std::filesystem::path file);
  ~UndeletableEntry();
  // False when this system offers no way to protect the file.
  bool active() const { return active_; }

 private:
  std::filesystem::path file_;
  bool immutable_ = false;
  bool active_ = false;
};

}  // namespace kel::test
