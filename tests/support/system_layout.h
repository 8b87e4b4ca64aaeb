// A system source folder "S" laid out in a temporary tree from a table of
// files, for tests of composition.
#pragma once

#include "support/temp_tree.h"

#include <string>
#include <vector>

namespace kel::test {

struct File {
  const char* path;  // relative to the system source folder; ending in "/" makes a folder
  const char* content;
};

inline void layOut(const TempTree& tree, const std::vector<File>& files) {
  for (const File& file : files) {
    std::string path = file.path;
    if (!path.empty() && path.back() == '/') {
      tree.mkdir("S/" + path);
    } else {
      tree.write("S/" + path, file.content);
    }
  }
}

}  // namespace kel::test
