// kel new's copy under faults: whichever file operation fails, the folder is
// left as it was (missing, or empty) with nothing beside it, and the error
// names a path; without faults the copy is the source, file for file.
#include "cli/new_folder_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "support/temp_tree.h"

namespace kel::cli {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// The real calls, with the N-th operation failing with EIO.
class FailingFileSystem : public FileSystem {
 public:
  long failAt = 0;  // 1-based; 0: never
  // Every intercepted call is counted, including those made after the fault, so once a run
  // completes without a fault this equals the number of file operations the copy made.
  long count = 0;

  int open(int folder, const char* path, int flags, mode_t mode) override {
    return hit() ? -1 : FileSystem::open(folder, path, flags, mode);
  }
  int stat(int folder, const char* path, struct ::stat& info, int flags) override {
    return hit() ? -1 : FileSystem::stat(folder, path, info, flags);
  }
  ssize_t read(int fd, void* into, std::size_t size, off_t at) override {
    return hit() ? -1 : FileSystem::read(fd, into, size, at);
  }
  ssize_t write(int fd, const void* bytes, std::size_t size, off_t at) override {
    return hit() ? -1 : FileSystem::write(fd, bytes, size, at);
  }
  int names(int folder, std::vector<std::string>& into) override {
    return hit() ? -1 : FileSystem::names(folder, into);
  }
  int makeFolder(int folder, const char* path, mode_t mode) override {
    return hit() ? -1 : FileSystem::makeFolder(folder, path, mode);
  }
  int rename(int fromFolder, const char* from, int toFolder, const char* to) override {
    return hit() ? -1 : FileSystem::rename(fromFolder, from, toFolder, to);
  }

 private:
  // The count goes up before the comparison, so with failAt 3 the first two calls go through and
  // the third returns -1 with errno EIO. Once count passes failAt, every later call goes through
  // again, so exactly one operation fails per run.
  bool hit() {
    if (++count != failAt) return false;
    errno = EIO;
    return true;
  }
};

// Every path below `folder` with the content of each file.
std::vector<std::string> contentOf(const fs::path& folder) {
  std::vector<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.push_back(fs::relative(entry.path(), folder).string() + "\n" +
                      (entry.is_regular_file() ? TempTree::read(entry.path()) : "(folder)"));
  }
  // The directory iterator gives no set order, so the entries are sorted to make two trees compare
  // equal whatever order they were listed in.
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST(NewFolderCopy, AFaultAtAnyOperationLeavesTheFolderAsItWas) {
  TempTree source;
  source.write("a/system/system.kel.json", R"({"id": "a"})");
  source.write("a/system/rules/one.json", "1");
  source.write("b/system.kel.json", std::string(200'000, 'x'));  // more than one read
  source.mkdir("c/empty");
  for (const bool existsEmpty : {false, true}) {
    SCOPED_TRACE(existsEmpty ? "into an empty folder" : "into a new folder");
    long operations = 0;
    // The fault moves one operation later on each pass. The loop ends on the first pass that
    // throws nothing, which means every operation the copy makes has been failed once.
    for (long failAt = 1;; ++failAt) {
      SCOPED_TRACE("operation " + std::to_string(failAt));
      TempTree target;
      const fs::path to = target / "new" / "pack";
      if (existsEmpty) fs::create_directories(to);
      FailingFileSystem files;
      files.failAt = failAt;
      bool failed = false;
      {
        const UsingFileSystem scope(files);
        try {
          copyIntoNewFolder(source.root(), to);
        } catch (const std::runtime_error& error) {
          failed = true;
          const std::string message = error.what();
          // Either root counts as naming a path, since the failing operation may touch the source
          // or the target.
          const bool namesAPath = message.find(target.root().string()) != std::string::npos ||
                                  message.find(source.root().string()) != std::string::npos;
          EXPECT_TRUE(namesAPath) << message;
          // This is the text of EIO, the error that hit() sets.
          EXPECT_NE(message.find("Input/output error"), std::string::npos) << message;
        }
      }
      if (!failed) {
        // This is the first clean run, so count is the full number of operations the copy makes.
        operations = files.count;
        EXPECT_EQ(contentOf(to), contentOf(source.root()));
        break;
      }
      if (existsEmpty) {
        EXPECT_TRUE(fs::is_empty(to));
      } else {
        EXPECT_FALSE(fs::exists(to));
      }
      // Nothing left beside it under another name.
      if (fs::exists(target / "new")) {
        EXPECT_EQ(std::distance(fs::directory_iterator(target / "new"), fs::directory_iterator()),
                  existsEmpty ? 1 : 0);
      }
      // This bounds the loop in case the copy never finishes, which would otherwise keep failing
      // later operations forever.
      ASSERT_LT(failAt, 1000) << "the copy never succeeded";
    }
    // More than twenty operations makes sure the fault was tried at many different points in the
    // copy.
    EXPECT_GT(operations, 20);
  }
}

TEST(NewFolderCopy, RefusesAFolderThatHoldsAnythingAndWhatIsNoFolder) {
  TempTree tree;
  tree.write("source/a.json", "1");
  tree.write("full/kept.txt", "mine");
  tree.write("file", "not a folder");
  EXPECT_THROW(copyIntoNewFolder(tree / "source", tree / "full"), std::runtime_error);
  EXPECT_EQ(TempTree::read(tree / "full/kept.txt"), "mine");
  // The refused folder still holds only its one file, with nothing added.
  EXPECT_EQ(contentOf(tree / "full").size(), 1u);
  EXPECT_THROW(copyIntoNewFolder(tree / "source", tree / "file"), std::runtime_error);
  EXPECT_EQ(TempTree::read(tree / "file"), "not a folder");
  // A trailing separator names the same folder.
  copyIntoNewFolder(tree / "source", (tree / "made").string() + "/");
  EXPECT_EQ(TempTree::read(tree / "made/a.json"), "1");
}

}  // namespace
}  // namespace kel::cli
